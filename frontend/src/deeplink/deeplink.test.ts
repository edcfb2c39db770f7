import { afterEach, describe, expect, it, vi } from 'vitest'
import { handleDeepLink, type DeepLinkDeps, type DeepLinkHandlerOptions } from './handler'
import { backtestAtSeconds, importSharedStrategy, type ImportDeps } from './importShared'
import { parseDeepLink } from './parse'

describe('parseDeepLink', () => {
  it.each([
    ['LANQUANT://STRATEGY/42?from=web', { type: 'strategy', id: 42 }],
    ['lanquant://strategy/42', { type: 'strategy', id: 42 }],
    ['lanquant://strategy/abc', null],
    ['lanquant://strategy/', null],
    ['lanquant://auth?state=s1', { type: 'auth', state: 's1' }],
    ['LanQuant://Auth', { type: 'auth', state: '' }],
    ['lanquant://authx?state=s1', null],
    ['https://strategy/42', null],
    ['', null],
  ])('%s', (text, want) => {
    expect(parseDeepLink(text)).toEqual(want)
  })
})

function options() {
  const o = {
    router: { push: vi.fn() },
    onSuccess: vi.fn(),
    onError: vi.fn(),
    onAuth: vi.fn(),
    onAuthError: vi.fn(),
  } satisfies DeepLinkHandlerOptions
  return o
}

function linkDeps(over: Partial<DeepLinkDeps> = {}): DeepLinkDeps {
  return {
    consumePending: async () => '',
    onEvent: () => () => undefined,
    login: vi.fn(async () => ({ ok: true })),
    importStrategy: vi.fn(async () => ({ newId: 11, name: 'S' })),
    ...over,
  }
}

describe('handling a link', () => {
  afterEach(() => sessionStorage.clear())

  it('ignores a login link of another login and reports one without a login started', async () => {
    const o = options()
    const d = linkDeps()
    await handleDeepLink('lanquant://auth?state=s1', o, d)
    expect(o.onAuthError).toHaveBeenCalledWith('missing_verifier')

    sessionStorage.setItem('sw_auth_state', 's2')
    sessionStorage.setItem('sw_auth_verifier', 'v2')
    o.onAuthError.mockClear()
    await handleDeepLink('lanquant://auth?state=s1', o, d)
    expect(d.login).not.toHaveBeenCalled()
    expect(o.onAuthError).not.toHaveBeenCalled()

    await handleDeepLink('lanquant://auth?state=s2', o, d)
    expect(d.login).toHaveBeenCalledWith('s2', 'v2')
    expect(o.onAuth).toHaveBeenCalledWith({ ok: true })
    expect(sessionStorage.getItem('sw_auth_verifier')).toBeNull()
  })

  it('imports a strategy link and opens the backtest with the new id; a refused document says invalid_sdl', async () => {
    const o = options()
    await handleDeepLink('lanquant://strategy/42', o, linkDeps())
    expect(o.onSuccess).toHaveBeenCalledWith({ id: 11, name: 'S' })
    expect(o.router.push).toHaveBeenCalledWith({ path: '/backtest', query: { strategy_id: '11' } })

    const bad: ImportDeps = {
      download: async () => ({ name: 'n', description: '', sdl_json: '{"components":{"indicators":[]}}', backtest: null }),
      createStrategy: vi.fn(),
      updateStats: vi.fn(),
    }
    await handleDeepLink('lanquant://strategy/5', o, linkDeps({ importStrategy: (id) => importSharedStrategy(id, bad) }))
    expect(o.onError).toHaveBeenLastCalledWith('invalid_sdl')
    expect(bad.createStrategy).not.toHaveBeenCalled()

    await handleDeepLink('lanquant://strategy/5', o, linkDeps({ importStrategy: async () => Promise.reject(new Error('HTTP 500')) }))
    expect(o.onError).toHaveBeenLastCalledWith('HTTP 500')
  })
})

describe('importSharedStrategy', () => {
  const record = (sdl_json: string, backtest: Record<string, unknown> | null = null) => ({
    name: '共享',
    description: '',
    sdl_json,
    backtest,
  })

  it.each([
    ['', 'invalid sdl structure'],
    ['{not json', 'invalid sdl json'],
    ['{"components":{}}', 'invalid sdl structure'],
    ['{"components":{"indicators":{}}}', 'invalid sdl structure'],
  ])('refuses %j', async (sdl, text) => {
    const deps: ImportDeps = { download: async () => record(sdl), createStrategy: vi.fn(), updateStats: vi.fn() }
    await expect(importSharedStrategy(1, deps)).rejects.toThrow(text)
    expect(deps.createStrategy).not.toHaveBeenCalled()
  })

  it('saves the document with object parameters and no cloud marks, and the figures in whole seconds', async () => {
    const doc = {
      meta: { cloud_id: 'c', cloud_sync_status: 's', cloud_sync_at: 1, author: 'a' },
      components: {
        indicators: [{ id: 'i', parameters: [{ name: 'period', value: 5, default: 9 }, { name: 'k', default: 2 }, { value: 1 }] }],
        conditions: [{ id: 'c', parameters: { a: 1 } }],
        logics: [{ id: 'l', parameters: 7 }],
        position_strategies: [{ type: 'position_fixed', parameters: [{ name: 'position_pct', value: 0.3 }] }],
        signals: { entry: { parameters: [{ name: 'w', value: 3 }] }, exit: {} },
      },
    }
    const create = vi.fn(async () => 17)
    const stats = vi.fn(async () => null)
    const bt = { backtest_at: 1765000000999, win_rate: 50, avg_return: 4, best_return: 9, max_drawdown: 3 }
    const got = await importSharedStrategy(42, { download: async () => record(JSON.stringify(doc), bt), createStrategy: create, updateStats: stats })
    expect(got).toEqual({ newId: 17, name: '共享' })
    const sent = JSON.parse((create.mock.calls[0] as unknown as [{ sdl_json: string }])[0].sdl_json)
    expect(sent.meta).toEqual({ author: 'a' })
    expect(sent.components.indicators[0].parameters).toEqual({ period: 5, k: 2 })
    expect(sent.components.conditions[0].parameters).toEqual({ a: 1 })
    expect(sent.components.logics[0].parameters).toEqual({})
    expect(sent.components.position_strategies[0].parameters).toEqual({ position_pct: 0.3 })
    expect(sent.components.signals.entry.parameters).toEqual({ w: 3 })
    expect(sent.components.signals.exit.parameters).toEqual({})
    expect(stats).toHaveBeenCalledWith(17, {
      last_backtest_at: 1765000000,
      win_rate: 50,
      annual_return: 4,
      avg_return: 4,
      max_return: 9,
      max_drawdown: 3,
      sharpe: 0,
    })
  })

  it('reads backtest_at in milliseconds, seconds or as a date text', () => {
    expect(backtestAtSeconds(1765000000999)).toBe(1765000000)
    expect(backtestAtSeconds(1765000000.7)).toBe(1765000000)
    expect(backtestAtSeconds('2025-12-06T05:46:40Z')).toBe(1764999999 + 1)
    expect(backtestAtSeconds('soon')).toBe(0)
    expect(backtestAtSeconds(null)).toBe(0)
  })
})
