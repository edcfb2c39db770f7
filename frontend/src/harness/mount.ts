// Test-only: mounts the dialog harness over the page, on a router of its own, for the
// end-to-end tests of the login, the updater and the deep links.
import { createApp, h } from 'vue'
import { createRouter, createWebHashHistory } from 'vue-router'
import { createVuetify } from 'vuetify'
import { createAppI18n } from '../i18n'
import DialogHarness from './DialogHarness.vue'

export function mountDialogHarness(checkDelayMs = 200): void {
  const el = document.createElement('div')
  el.id = 'lq-dialog-harness'
  // In place of the page's own view; the dialogs live in the overlay layer above both.
  const appEl = document.getElementById('app')
  if (appEl) appEl.style.display = 'none'
  document.body.appendChild(el)
  const router = createRouter({
    history: createWebHashHistory(),
    routes: [{ path: '/:rest(.*)*', component: { render: () => null } }],
  })
  createApp({ render: () => h(DialogHarness, { checkDelayMs }) })
    .use(createVuetify())
    .use(createAppI18n())
    .use(router)
    .mount(el)
}
