// A page of its own for the end-to-end test of the trade K-line dialog: the application's
// plugins, and a transport whose bound calls the test answers (window.__harnessCall).
import { createApp } from 'vue'
import { createVuetify } from 'vuetify'
import 'vuetify/styles'
import '@mdi/font/css/materialdesignicons.css'
import { setTransport } from '../../src/bridge'
import { fakeTransport } from '../../src/bridge/fake'
import { createAppI18n } from '../../src/i18n'
import Harness from './Harness.vue'

const w = window as unknown as { __harnessCall: (method: string, args: unknown[]) => Promise<unknown> }
setTransport(fakeTransport((method, args) => w.__harnessCall(method, args)))
createApp(Harness).use(createVuetify()).use(createAppI18n('zh')).mount('#app')
