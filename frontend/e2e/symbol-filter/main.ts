// A page of its own for the end-to-end test of the symbol filter and the example seeding: the
// application's plugins, and a transport whose bound calls the test forwards to the program
// (window.__harnessCall).
import { createApp } from 'vue'
import 'vuetify/styles'
import '@mdi/font/css/materialdesignicons.css'
import { setTransport } from '../../src/bridge'
import { fakeTransport } from '../../src/bridge/fake'
import { createAppVuetify } from '../../src/components/shell/theme'
import { createAppI18n } from '../../src/i18n'
import Harness from './Harness.vue'

const w = window as unknown as { __harnessCall: (method: string, args: unknown[]) => Promise<unknown> }
setTransport(fakeTransport((method, args) => w.__harnessCall(method, args)))
createApp(Harness).use(createAppVuetify()).use(createAppI18n('zh')).mount('#app')
