// The sidebar's entries by group, and which of them the current market and build show.
import type { MarketMode } from '../../settings/build'
import { MARKET_ASTOCK } from '../../stores/market'

export type NavShown = 'always' | 'market1' | 'modeAll' | 'notMarket1'

export interface NavItem {
  route: string
  icon: string
  key: string
  shown: NavShown
  badge?: 'monitor'
  tag?: string // catalogue key of the tag, shown expanded while no turn runs
  runs?: boolean // shows running assistant turns
}

export interface NavGroup {
  key: string
  items: NavItem[]
}

export const NAV_GROUPS: readonly NavGroup[] = [
  {
    key: 'nav.groupDaily',
    items: [
      { route: '/home', icon: 'mdi-chart-line', key: 'nav.home', shown: 'always' },
      { route: '/signals', icon: 'mdi-radar', key: 'nav.signals', shown: 'always', badge: 'monitor' },
      { route: '/review', icon: 'mdi-notebook-outline', key: 'nav.review', shown: 'market1' },
    ],
  },
  {
    key: 'nav.groupRules',
    items: [
      { route: '/strategy', icon: 'mdi-puzzle-outline', key: 'nav.strategy', shown: 'always' },
      { route: '/ai', icon: 'mdi-robot-outline', key: 'nav.ai', shown: 'always', tag: 'nav.tagAi', runs: true },
    ],
  },
  {
    key: 'nav.groupResearch',
    items: [
      { route: '/backtest', icon: 'mdi-chart-bar-stacked', key: 'nav.batchBacktest', shown: 'always' },
      { route: '/holding', icon: 'mdi-account-cash', key: 'nav.holdingBacktest', shown: 'always' },
      { route: '/screening', icon: 'mdi-filter-variant', key: 'nav.screening', shown: 'always' },
      { route: '/chart', icon: 'mdi-chart-box-outline', key: 'nav.chart', shown: 'always' },
      { route: '/limit-up', icon: 'mdi-rocket-launch-outline', key: 'nav.limitUp', shown: 'market1' },
      { route: '/params', icon: 'mdi-flask-outline', key: 'nav.params', shown: 'always' },
      { route: '/data-sync', icon: 'mdi-database-sync-outline', key: 'nav.dataSync', shown: 'modeAll' },
    ],
  },
]

// Below the groups; the contact entry opens its dialog instead of a route.
export const NAV_SETTINGS: NavItem = { route: '/settings', icon: 'mdi-cog-outline', key: 'nav.settings', shown: 'notMarket1' }
export const NAV_CONTACT = { icon: 'mdi-qrcode', key: 'nav.contact' } as const

export function isShown(item: NavItem, mode: MarketMode, marketId: number): boolean {
  switch (item.shown) {
    case 'market1':
      return marketId === MARKET_ASTOCK
    case 'modeAll':
      return mode === 'all'
    case 'notMarket1':
      return marketId !== MARKET_ASTOCK
    default:
      return true
  }
}

export function visibleGroups(mode: MarketMode, marketId: number): NavGroup[] {
  return NAV_GROUPS.map((g) => ({ key: g.key, items: g.items.filter((i) => isShown(i, mode, marketId)) })).filter(
    (g) => g.items.length > 0,
  )
}

// Where a view must go when the market changes to `marketId`, or null to stay.
export function leaveOnMarketChange(path: string, marketId: number): string | null {
  if (marketId !== 1 && (path === '/review' || path === '/limit-up')) return '/home'
  if (marketId !== 3 && path === '/data-sync') return '/home'
  if (marketId === 1 && path === '/settings') return '/home'
  return null
}
