import { createApp } from 'vue'
import { createVuetify } from 'vuetify'
import 'vuetify/styles'
import '@mdi/font/css/materialdesignicons.css'
import App from './App.vue'
import { getTransport } from './bridge'
import * as boundMethods from './bridge/methods'
import { createAppI18n } from './i18n'
import { createAppRouter } from './router'

// Connect to the program first, so what it kept while the page loaded arrives at once.
getTransport()
// The typed bound methods for scripts in the page (the end-to-end tests call them); they reach
// nothing the page's own calls cannot.
window.__lanquantMethods = boundMethods
createApp(App).use(createVuetify()).use(createAppI18n()).use(createAppRouter()).mount('#app')
