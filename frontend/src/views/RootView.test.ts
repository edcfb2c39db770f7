import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { createVuetify } from 'vuetify'
import { setTransport } from '../bridge'
import { fakeTransport } from '../bridge/fake'
import { createAppI18n } from '../i18n'
import RootView from './RootView.vue'

function mountRoot(lang: 'zh' | 'en' = 'zh') {
  return mount(RootView, { global: { plugins: [createVuetify(), createAppI18n(lang)] } })
}

describe('RootView', () => {
  afterEach(() => setTransport(undefined))

  it('shows the version record the program answers', async () => {
    setTransport(fakeTransport(async (m) => (m === 'GetAppInfo' ? { version: '3.1.3', version_code: 313, build: '2026.10.23' } : null)))
    const w = mountRoot('en')
    await flushPromises()
    expect(w.get('[data-app-version]').text()).toBe('v3.1.3')
    expect(w.text()).toContain('2026.10.23')
    expect(w.text()).toContain('LanQuant')
  })

  it('shows the error text of a failed call', async () => {
    setTransport(fakeTransport(async () => Promise.reject(new Error('bridge: HTTP 401'))))
    const w = mountRoot()
    await flushPromises()
    expect(w.find('[data-app-version]').exists()).toBe(false)
    expect(w.text()).toContain('bridge: HTTP 401')
    expect(w.text()).toContain('岚桉量化')
  })
})
