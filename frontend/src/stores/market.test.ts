import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { leaveOnMarketChange, visibleGroups, NAV_SETTINGS, isShown } from '../components/shell/navigation'
import { createAppRouter, pageLabelKey, routes } from '../router'
import { createMarketSelection, marketTabsFor } from './market'

const routesOf = (mode: 'astock' | 'all', marketId: number) => visibleGroups(mode, marketId).flatMap((g) => g.items.map((i) => i.route))

describe('market selection', () => {
  afterEach(() => localStorage.clear())

  it.each([
    ['astock', '3', 1],
    ['all', '3', 3],
    ['all', '7', 1],
    ['all', '', 1],
    ['astock', null, 1],
  ] as const)('in mode %s restores stored %s as %i', (mode, stored, want) => {
    if (stored !== null) localStorage.setItem('appMarketId', stored)
    expect(createMarketSelection(marketTabsFor(mode)).marketId.value).toBe(want)
  })

  it('accepts only the ids of tabs and stores every change', () => {
    const s = createMarketSelection(marketTabsFor('all'))
    s.setMarketId(2)
    expect([s.marketId.value, localStorage.getItem('appMarketId')]).toEqual([1, null])
    s.setMarketId(3)
    expect([s.marketId.value, s.marketTab.value, localStorage.getItem('appMarketId')]).toEqual([3, 1, '3'])
    const astock = createMarketSelection(marketTabsFor('astock'))
    expect(astock.tabs.map((t) => t.label)).toEqual(['A股'])
    astock.setMarketId(3)
    expect(astock.marketId.value).toBe(1)
  })
})

describe('navigation', () => {
  it('in market 1 shows review and limit-up, no settings, and data sync only in mode "all"', () => {
    const astock = routesOf('astock', 1)
    expect(astock).toEqual(['/home', '/signals', '/review', '/strategy', '/ai', '/backtest', '/holding', '/screening', '/chart', '/limit-up', '/params'])
    expect(isShown(NAV_SETTINGS, 'astock', 1)).toBe(false)
    expect(routesOf('all', 1)).toContain('/data-sync')
    const crypto = routesOf('all', 3)
    expect(crypto).not.toContain('/review')
    expect(crypto).not.toContain('/limit-up')
    expect(crypto).toContain('/data-sync')
    expect(isShown(NAV_SETTINGS, 'all', 3)).toBe(true)
  })

  it.each([
    ['/review', 3, '/home'],
    ['/limit-up', 3, '/home'],
    ['/data-sync', 1, '/home'],
    ['/settings', 1, '/home'],
    ['/data-sync', 3, null],
    ['/settings', 3, null],
    ['/review', 1, null],
    ['/chart', 3, null],
  ])('on a change to market %#: %s in market %i goes to %s', (path, market, want) => {
    expect(leaveOnMarketChange(path, market)).toBe(want)
  })
})

describe('routes', () => {
  // The views load on first visit; load every route's view once so no case pays for the transform.
  beforeAll(
    () => Promise.all(routes.map((r) => (typeof r.component === 'function' ? (r.component as () => Promise<unknown>)() : null))),
    120_000,
  )

  it.each([
    ['/', '/home', {}],
    ['/market', '/home', {}],
    ['/strategy-market', '/strategy', { tab: 'market' }],
    ['/visual?symbol=600000.SH&period=1d', '/chart', { symbol: '600000.SH', period: '1d' }],
    ['/monitor', '/signals', { tab: 'inbox' }],
    ['/positions', '/signals', { tab: 'holdings' }],
    ['/holding', '/holding', {}],
    ['/data-sync', '/data-sync', {}],
  ])('%s leads to %s', async (from, path, query) => {
    const router = createAppRouter(createMemoryHistory())
    await router.push(from)
    expect(router.currentRoute.value.path).toBe(path)
    expect(router.currentRoute.value.query).toEqual(query)
  })

  it('keep the chart and assistant views alive and label every page of the table', () => {
    const router = createAppRouter(createMemoryHistory())
    const kept = router.getRoutes().filter((r) => r.meta.keepAlive).map((r) => r.path).sort()
    expect(kept).toEqual(['/ai', '/chart'])
    expect(router.resolve('/backtest').meta.backtestMode).toBe('batch')
    expect(router.resolve('/holding').meta.backtestMode).toBe('single')
    expect(pageLabelKey('/strategy-market')).toBe('nav.strategy')
    expect(pageLabelKey('/positions')).toBe('nav.signals')
    expect(pageLabelKey('/visual')).toBe('nav.visual')
    expect(pageLabelKey('/nowhere')).toBe('')
  })
})
