// The routes of the web application (hash routing). Views load on their first visit; the chart
// analysis and assistant views stay alive when left (meta.keepAlive), so that their state and
// running work survive navigation.
import { createRouter, createWebHashHistory, type RouteRecordRaw, type RouterHistory } from 'vue-router'

declare module 'vue-router' {
  interface RouteMeta {
    keepAlive?: boolean
    // The backtest view's mode: "/backtest" is the batch mode, "/holding" the single account.
    backtestMode?: 'batch' | 'single'
  }
}

export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/home' },
  { path: '/home', name: 'home', component: () => import('../views/Home/HomeView.vue') },
  { path: '/review', name: 'review', component: () => import('../views/Review/ReviewView.vue') },
  { path: '/market', redirect: '/home' },
  { path: '/strategy', name: 'strategy', component: () => import('../views/Strategy/StrategyView.vue') },
  { path: '/strategy-market', redirect: { path: '/strategy', query: { tab: 'market' } } },
  { path: '/ai', name: 'ai', component: () => import('../views/Agent/AgentView.vue'), meta: { keepAlive: true } },
  { path: '/screening', name: 'screening', component: () => import('../views/Screening/ScreeningView.vue') },
  { path: '/backtest', name: 'backtest', component: () => import('../views/Backtest/BacktestView.vue'), meta: { backtestMode: 'batch' } },
  { path: '/holding', name: 'holding', component: () => import('../views/Backtest/BacktestView.vue'), meta: { backtestMode: 'single' } },
  { path: '/limit-up', name: 'limit-up', component: () => import('../views/LimitUp/LimitUpView.vue') },
  { path: '/chart', name: 'chart', component: () => import('../views/Chart/ChartView.vue'), meta: { keepAlive: true } },
  { path: '/visual', redirect: (to) => ({ path: '/chart', query: to.query }) },
  { path: '/signals', name: 'signals', component: () => import('../views/SignalCenter/SignalCenterView.vue') },
  { path: '/monitor', redirect: { path: '/signals', query: { tab: 'inbox' } } },
  { path: '/positions', redirect: { path: '/signals', query: { tab: 'holdings' } } },
  { path: '/params', name: 'params', component: () => import('../views/ParamLab/ParamLabView.vue') },
  { path: '/data-sync', name: 'data-sync', component: () => import('../views/DataSync/DataSyncView.vue') },
  { path: '/settings', name: 'settings', component: () => import('../views/Settings/SettingsView.vue') },
]

// The title bar's label of a route, by catalogue key; none for other routes.
const PAGE_LABELS: Record<string, string> = {
  '/home': 'nav.home',
  '/review': 'nav.review',
  '/market': 'nav.market',
  '/strategy': 'nav.strategy',
  '/strategy-market': 'nav.strategy',
  '/ai': 'nav.ai',
  '/screening': 'nav.screening',
  '/backtest': 'nav.batchBacktest',
  '/holding': 'nav.holdingBacktest',
  '/limit-up': 'nav.limitUp',
  '/visual': 'nav.visual',
  '/chart': 'nav.chart',
  '/signals': 'nav.signals',
  '/monitor': 'nav.signals',
  '/positions': 'nav.signals',
  '/params': 'nav.params',
  '/data-sync': 'nav.dataSync',
  '/settings': 'nav.settings',
}

export function pageLabelKey(path: string): string {
  return PAGE_LABELS[path] ?? ''
}

export function createAppRouter(history: RouterHistory = createWebHashHistory()) {
  return createRouter({ history, routes })
}
