// The strategy page's routes on the fake website: the signed-in user's cloud strategies (list,
// get, create, update, delete) and a page of the public market with a strategy whose document
// has no indicators; the market reply has no "total_pages".
//
// The list reply takes the form named by `state.listShape`: "data", "items" or "strategies".
// The cloud starts with one strategy whose list entry leaves its document out.
import { SESSION_TOKEN } from './website.mjs'

const CLOUD = '/wp-json/tamor-agent/v1/strategies'
const MARKET = '/wp-json/tamor-strategy/v1/strategies'

export const CLOUD_SEED = {
  id: 'c-100',
  name: '云端突破',
  description: '只在云端的一份',
  bt_annual: 18.5,
  metrics: { win_rate: 61, max_return: 40 },
  backtest: { max_drawdown: 9.5, sharpe: 1.3 },
  updated_at: '2026-10-05T08:00:00+08:00',
  sdl_json: JSON.stringify({
    strategy_name: '云端突破',
    components: {
      indicators: [{ id: 'i1', type: 'MA', name: '20日线', parameters: { period: 20 } }],
      conditions: [{ id: 'i2', type: 'compare', name: '站上20日线', parameters: { left: 'Close', op: '>', right: 'i1', right_multiplier: 1 } }],
      signals: { entry: { id: 'i3', type: 'signal_entry', name: '入场信号', parameters: { trigger_condition: 'i2' } } },
    },
  }),
}

export const MARKET_ITEMS = [
  {
    id: 42,
    name: '均线金叉共享',
    description: '市场策略',
    download_count: 3,
    backtest_at: 1765000000,
    report_url: 'https://www.lanquant.example/report/42',
    backtest: { annual_return: 12.5, win_rate: 55.5, best_return: 30, max_drawdown: 8, sharpe: 1.2 },
  },
  { id: 43, name: '空壳策略', description: '', download_count: 0, backtest_at: 1765000000, avg_return: -3.2, win_rate: 40, max_drawdown: 15, sharpe: -0.4 },
]

const EMPTY_DOCUMENT = { name: '空壳策略', description: '', sdl_json: JSON.stringify({ components: { indicators: [] } }), backtest: null }

export function strategyRoutes() {
  const state = { listShape: 'data', cloud: new Map([[CLOUD_SEED.id, { ...CLOUD_SEED }]]), calls: [], nextId: 1 }
  const entry = (s) => {
    // The seeded strategy's list entry leaves its document out; a single get has it.
    if (s.id !== CLOUD_SEED.id) return s
    const { sdl_json, ...rest } = s
    return rest
  }
  const list = () => [...state.cloud.values()].map(entry)

  const cloud = (method, path, query, body, headers) => {
    if (path !== CLOUD && !path.startsWith(`${CLOUD}/`)) return undefined
    state.calls.push({ method, path, body })
    if (headers.authorization !== `Bearer ${SESSION_TOKEN}`) return [401, { message: 'login expired' }]
    const id = path === CLOUD ? '' : decodeURIComponent(path.slice(CLOUD.length + 1))
    if (!id && method === 'GET') {
      const items = list()
      return [200, state.listShape === 'items' ? { items } : state.listShape === 'strategies' ? { strategies: items } : { data: items }]
    }
    if (!id && method === 'POST') {
      const made = { ...body, id: `c-${state.nextId++}`, updated_at: new Date().toISOString() }
      state.cloud.set(made.id, made)
      return [200, { success: true, data: { id: made.id } }]
    }
    const found = state.cloud.get(id)
    if (!found) return [404, { message: 'strategy not found' }]
    if (method === 'GET') return [200, { data: found }]
    if (method === 'PATCH') {
      state.cloud.set(id, { ...found, ...body, id, updated_at: new Date().toISOString() })
      return [200, { success: true }]
    }
    if (method === 'DELETE') {
      state.cloud.delete(id)
      return [200, { success: true }]
    }
    return undefined
  }

  const market = (method, path) => {
    if (method !== 'GET') return undefined
    if (path === MARKET) return [200, { success: true, items: MARKET_ITEMS, page: 1 }]
    if (path === `${MARKET}/43/download`) return [200, { success: true, data: EMPTY_DOCUMENT }]
    return undefined
  }

  return { state, routes: [cloud, market] }
}
