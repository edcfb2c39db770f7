import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { setTransport } from '../bridge'
import { fakeTransport } from '../bridge/fake'
import { cleanFavorites, favoritesOf, loadFavorites, resetFavorites, useFavorites } from './favorites'
import { resetMarketSelection } from './market'
import { updateSettingsFile } from './settingsFile'

// The engine's lists and config as a fake program keeps them.
function fakeProgram(initial: Record<number, { symbol: string; name: string }[]> = {}) {
  const lists: Record<number, unknown[]> = { ...initial }
  const calls: [string, unknown[]][] = []
  let config: Record<string, unknown> = { language: 'zh', theme: 'light', demo_strategies_seeded: false }
  setTransport(
    fakeTransport(async (method, args) => {
      calls.push([method, args])
      if (method === 'ListFavorites') return lists[args[0] as number] ?? []
      if (method === 'ReplaceFavorites') {
        lists[args[0] as number] = args[1] as unknown[]
        return null
      }
      if (method === 'GetConfig') {
        await new Promise((r) => setTimeout(r, 5)) // a slow read: writers must not overlap
        return structuredClone(config)
      }
      if (method === 'SaveConfig') {
        config = structuredClone(args[0] as Record<string, unknown>)
        return null
      }
      throw new Error(`unknown method "${method}"`)
    }),
  )
  return { lists, calls, config: () => config }
}

describe('favorites', () => {
  beforeEach(() => {
    resetFavorites()
    resetMarketSelection()
  })
  afterEach(() => {
    setTransport(undefined)
    localStorage.clear()
  })

  it('keep one entry per symbol, in its first place, with the later non-empty name', () => {
    expect(cleanFavorites([{ symbol: 'A', name: '' }, { symbol: 'B', name: 'b' }, { symbol: 'A', name: 'a2' }, { symbol: 'A', name: '' }, { name: 'x' }])).toEqual([
      { symbol: 'A', name: 'a2' },
      { symbol: 'B', name: 'b' },
    ])
  })

  it('merge a legacy watchlist into the engine list once and remove its key', async () => {
    const program = fakeProgram({ 1: [{ symbol: '600000.SH', name: '' }] })
    localStorage.setItem('favorites_1', JSON.stringify([{ symbol: '600000.SH', name: '浦发银行' }, { symbol: '000001.SZ', name: '平安银行' }]))
    expect(await loadFavorites(1)).toEqual([
      { symbol: '600000.SH', name: '浦发银行' },
      { symbol: '000001.SZ', name: '平安银行' },
    ])
    expect(localStorage.getItem('favorites_1')).toBeNull()
    expect(program.lists[1]).toEqual([
      { symbol: '600000.SH', name: '浦发银行', market_id: 1 },
      { symbol: '000001.SZ', name: '平安银行', market_id: 1 },
    ])
    program.calls.length = 0
    await loadFavorites(1)
    expect(program.calls.map((c) => c[0])).toEqual(['ListFavorites'])
  })

  it('keep a legacy watchlist while the engine cannot list or store it', async () => {
    localStorage.setItem('favorites_3', JSON.stringify([{ symbol: 'BTCUSDT', name: 'Bitcoin' }]))
    const replaced: unknown[] = []
    let listing = false
    setTransport(
      fakeTransport(async (m, a) => {
        if (m === 'ListFavorites' && listing) return [{ symbol: 'ETHUSDT', name: 'Ether' }]
        if (m === 'ReplaceFavorites') replaced.push(a[1])
        throw new Error('local engine not initialized')
      }),
    )
    expect(await loadFavorites(3)).toEqual([{ symbol: 'BTCUSDT', name: 'Bitcoin' }]) // shown, not stored
    expect(replaced).toEqual([])
    listing = true
    expect(await loadFavorites(3)).toHaveLength(2) // listed, but the store refused the merge
    expect(replaced).toHaveLength(1)
    expect(localStorage.getItem('favorites_3')).not.toBeNull()
  })

  it('toggle, add and remove through the engine; a failed list reads empty', async () => {
    const program = fakeProgram()
    const fav = useFavorites()
    await fav.toggle('BTCUSDT', 'Bitcoin')
    expect(await fav.addMany([{ symbol: 'BTCUSDT', name: '' }, { symbol: 'ETHUSDT', name: 'Ether' }])).toBe(1)
    await fav.toggle('BTCUSDT')
    expect(fav.favorites.value).toEqual([{ symbol: 'ETHUSDT', name: 'Ether' }])
    expect([...fav.favoriteSet.value]).toEqual(['ETHUSDT'])
    expect(program.lists[1]).toEqual([{ symbol: 'ETHUSDT', name: 'Ether', market_id: 1 }])
    setTransport(fakeTransport(async () => Promise.reject(new Error('local engine not initialized'))))
    expect(await loadFavorites(3)).toEqual([])
    expect(favoritesOf(3)).toEqual([])
    expect(await fav.toggle('SOLUSDT')).toBe(false)
  })
})

describe('settings file writer', () => {
  afterEach(() => setTransport(undefined))

  it('runs one change at a time, so concurrent writers keep each other\'s keys', async () => {
    const program = fakeProgram()
    const writes = [
      updateSettingsFile({ language: 'en' }),
      updateSettingsFile({ theme: 'dark' }),
      updateSettingsFile((c) => {
        c.demo_strategies_seeded = true
        c.dismissed_default_strategies = ['demo-1']
      }),
    ]
    await Promise.all(writes)
    await flushPromises()
    expect(program.config()).toMatchObject({ language: 'en', theme: 'dark', demo_strategies_seeded: true, dismissed_default_strategies: ['demo-1'] })
  })

  it('reports a failed change to its caller and goes on with the next', async () => {
    const program = fakeProgram()
    let fail = true
    const inner = fakeTransport(async (m, a) => {
      if (m === 'SaveConfig' && fail) {
        fail = false
        throw new Error('disk full')
      }
      return m === 'GetConfig' ? structuredClone(program.config()) : null
    })
    setTransport(inner)
    await expect(updateSettingsFile({ language: 'en' })).rejects.toThrow('disk full')
    await expect(updateSettingsFile({ theme: 'dark' })).resolves.toMatchObject({ theme: 'dark' })
  })
})
