import { createApp } from 'vue'
import 'vuetify/styles'
import '@mdi/font/css/materialdesignicons.css'
import App from './App.vue'
import { analytics, AnalyticsEvent } from './analytics'
import { getTransport } from './bridge'
import { createAppVuetify } from './components/shell/theme'
import { installDebugHooks } from './debug'
import { createAppI18n } from './i18n'
import { createAppRouter } from './router'

// Connect to the program first, so what it kept while the page loaded arrives at once.
getTransport()
analytics.initAnalytics()
installDebugHooks()
const router = createAppRouter()
router.afterEach((to) => analytics.capture(AnalyticsEvent.PageView, { path: to.path }))
createApp(App).use(createAppVuetify()).use(createAppI18n()).use(router).mount('#app')
