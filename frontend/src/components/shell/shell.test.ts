import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import App from '../../App.vue'
import { setTransport } from '../../bridge'
import { fakeTransport } from '../../bridge/fake'
import { createAppI18n } from '../../i18n'
import { createAppRouter } from '../../router'
import { useAgentRuns } from '../../stores/agentRuns'
import { resetFavorites } from '../../stores/favorites'
import { resetMarketSelection } from '../../stores/market'
import { useSidebar } from '../../stores/sidebar'
import { createAppVuetify } from './theme'

// The first mount of the whole shell transforms many components; a loaded machine needs time.
vi.setConfig({ testTimeout: 30_000 })

const DAY = '2024-03-08'
const hit = (symbol: string, signal: string, status = 'confirmed') => ({ symbol, signal, status, time: `${DAY} 15:00:00`, indicator_values: {} })

// A program with one task: two new entries and an exit of a held symbol are actionable; an
// entry of the held symbol and a preview are not.
function program(overrides: Record<string, (args: unknown[]) => unknown> = {}) {
  const calls: [string, unknown[]][] = []
  let config: Record<string, unknown> = { language: 'zh', theme: 'light' }
  const answers: Record<string, (args: unknown[]) => unknown> = {
    GetAppInfo: () => ({ version: '3.1.3', version_code: 313, build: '2026.10.23' }),
    ListFavorites: () => [],
    ListMonitorTasks: () => [
      { id: 't1', market_id: 1, target_mode: 'symbols' },
      { id: 'h1', market_id: 1, target_mode: 'holdings' },
    ],
    ListHoldings: () => [{ task_id: 't1', symbol: 'HELD', status: 'open', pyramid_level: 1 }],
    GetMonitorHits: (a) => (a[0] === 't1' ? [hit('A', 'entry'), hit('B', 'entry'), hit('HELD', 'exit'), hit('HELD', 'entry'), hit('C', 'entry', 'preview')] : [hit('X', 'entry')]),
    GetConfig: () => structuredClone(config),
    SaveConfig: (a) => void (config = a[0] as Record<string, unknown>),
    ...overrides,
  }
  setTransport(
    fakeTransport(async (m, a) => {
      calls.push([m, a])
      const answer = answers[m]
      if (!answer) throw new Error(`unknown method "${m}"`)
      return answer(a) ?? null
    }),
  )
  return { calls, config: () => config }
}

async function mountShell(path = '/home') {
  const router = createAppRouter(createMemoryHistory())
  await router.push(path)
  const w = mount(App, { global: { plugins: [createAppVuetify('light'), createAppI18n(), router] }, attachTo: document.body })
  await flushPromises()
  return { w, router }
}

describe('application shell', () => {
  // The views load on first visit; load the page once so no case pays for the transform.
  beforeAll(() => import('../../views/Home/HomeView.vue'), 60_000)

  beforeEach(() => {
    resetMarketSelection()
    resetFavorites()
    vi.stubGlobal(
      'ResizeObserver',
      class {
        observe() {}
        unobserve() {}
        disconnect() {}
      },
    )
    vi.stubGlobal('fetch', async () => new Response(JSON.stringify({ code: 0, data: { columns: ['d'], rows: [[DAY]] } })))
  })
  afterEach(() => {
    vi.unstubAllGlobals()
    setTransport(undefined)
    localStorage.clear()
    document.body.innerHTML = ''
  })

  it('shows the version, the page label and the monitor count on the collapsed icon', async () => {
    program()
    localStorage.setItem('sidebar-expanded', 'false')
    useSidebar().restore()
    const { w } = await mountShell('/review')
    expect(w.get('[data-app-version]').text()).toBe('v3.1.3')
    expect(w.get('[data-page-label]').text()).toBe('我的复盘')
    expect(w.get('[data-nav="/signals"] [data-nav-badge]').text()).toBe('3')
    expect(w.find('[data-nav="/signals"] .label').exists()).toBe(false)
    await w.get('[data-sidebar-toggle]').trigger('click')
    expect(localStorage.getItem('sidebar-expanded')).toBe('true')
    expect(w.get('[data-nav="/signals"] .count').text()).toBe('3')
  })

  it('degrades to no count and no version when the program lacks the methods', async () => {
    setTransport(fakeTransport(async (m) => Promise.reject(new Error(`unknown method "${m}"`))))
    useSidebar().restore()
    const { w } = await mountShell()
    expect(w.find('[data-app-version]').exists()).toBe(false)
    expect(w.find('[data-nav-badge]').exists()).toBe(false)
    expect(w.get('[data-status-bar]').text()).toContain('岚桉量化')
    expect(w.get('[data-nav="/ai"]').text()).toContain('AI 挖掘')
    // A turn started elsewhere shows its dots in place of the tag; a failed call ends it.
    const runs = useAgentRuns()
    const turn = runs.runInBackground({ sessionId: 's1', message: '分析 600000.SH' })
    await w.vm.$nextTick()
    expect(w.find('[data-nav="/ai"] [data-agent-running]').exists()).toBe(true)
    expect(w.get('[data-nav="/ai"]').text()).not.toContain('AI 挖掘')
    expect(await turn).toEqual({ success: false, message: 'unknown method "AgentChat"' })
    await w.vm.$nextTick()
    expect(w.find('[data-agent-running]').exists()).toBe(false)
    expect(runs.finished.value?.id).toBe('s1')
  })

  it('switches every text to English and keeps the choice in storage and the settings file', async () => {
    const p = program()
    useSidebar().restore()
    const { w } = await mountShell()
    await w.get('[data-lang="en"]').trigger('click')
    await flushPromises()
    expect(w.get('[data-page-label]').text()).toBe('Market Today')
    expect(w.get('[data-nav="/backtest"]').text()).toContain('Batch Backtest')
    expect(w.get('[data-status-bar]').text()).toContain('LanQuant')
    expect(localStorage.getItem('lang')).toBe('en')
    expect(p.config()).toMatchObject({ language: 'en', theme: 'light' })
    await w.get('[data-theme-toggle]').trigger('click')
    await flushPromises()
    expect(localStorage.getItem('theme')).toBe('dark')
    expect(p.config()).toMatchObject({ language: 'en', theme: 'dark' })
  })

  it('leaves the market-1 views when the market changes', async () => {
    program()
    useSidebar().restore()
    const { w, router } = await mountShell('/review')
    await w.get('[data-market-tab="3"]').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/home')
    expect(localStorage.getItem('appMarketId')).toBe('3')
    expect(w.find('[data-nav="/review"]').exists()).toBe(false)
    expect(w.find('[data-nav="/settings"]').exists()).toBe(true)
    await router.push('/settings')
    await w.get('[data-market-tab="1"]').trigger('click')
    // The settings view is a built view now: leaving it takes one more turn of the loop.
    await flushPromises()
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/home')
  })
})
