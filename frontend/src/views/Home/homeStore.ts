// The home store, one for the whole application (made on first use): the strategies, the
// subscription and holdings stores the page reads, the watched rows, the watchlist prices, the
// market glance and the names of the symbols shown. Every remote read that fails leaves its
// part empty; nothing here reports an error.
import { computed, effectScope, shallowRef } from 'vue'
import { engineApi } from '../../api/engine'
import { ListMarketSymbols } from '../../bridge'
import { seedDefaultStrategiesIfNeeded } from '../../examples/seed'
import { strategyStore, type Strategy } from '../../sdl/strategyStore'
import { loadFavorites, favoritesOf } from '../../stores/favorites'
import { useHoldings } from '../../stores/holdings'
import { MARKET_ASTOCK, MARKET_CRYPTO, useMarketSelection } from '../../stores/market'
import { num, queryRows, sqlList, str } from '../../stores/marketQuery'
import { useStrategySubscribe } from '../../stores/strategySubscribe'
import { emptyGlance, GLANCE_LIMIT, GLANCE_SQL, glanceFromRows, INDEX_CODES, indexQuotes, WATCH_LIMIT, watchlistSql, watchPrices, type Glance, type WatchPrice } from './glance'
import { watchedRows } from './home'

// A glance that loaded is not asked for again within this long.
export const GLANCE_TTL_MS = 60_000
const NAME_LIMIT = 200

function createHomeStore() {
  const { marketId } = useMarketSelection()
  const sub = useStrategySubscribe()
  const holdings = useHoldings()
  const strategies = shallowRef<Strategy[]>([])
  const names = shallowRef<Map<string, string>>(new Map())
  const industries = shallowRef<Map<string, string>>(new Map())
  const glance = shallowRef<Glance>(emptyGlance())
  const prices = shallowRef<Map<string, WatchPrice>>(new Map())
  const loading = shallowRef(false)
  const loaded = shallowRef(false)
  let glanceAt = 0
  let generation = 0

  const watched = computed(() => watchedRows(sub.marketTasks.value, strategies.value))

  async function loadPrices(market: number): Promise<void> {
    const symbols = favoritesOf(market).map((f) => f.symbol)
    if (!symbols.length) {
      prices.value = new Map()
      return
    }
    try {
      if (market === MARKET_CRYPTO) {
        const wanted = new Set(symbols)
        const page = await ListMarketSymbols(1, 500, '', '')
        const next = new Map<string, WatchPrice>()
        for (const s of page?.symbols ?? []) {
          if (wanted.has(s.symbol) && num(s.price) > 0) next.set(s.symbol, { close: num(s.price), change: s.change_pct ?? null })
        }
        prices.value = next
        return
      }
      const sql = watchlistSql(symbols)
      prices.value = sql ? watchPrices(await queryRows(sql, WATCH_LIMIT)) : new Map()
    } catch {
      prices.value = new Map()
    }
  }

  async function loadGlance(market: number, force = false): Promise<void> {
    if (market !== MARKET_ASTOCK) {
      glance.value = emptyGlance()
      glanceAt = 0
      return
    }
    if (!force && glanceAt && Date.now() - glanceAt < GLANCE_TTL_MS) return
    const [indices, rows] = await Promise.all([
      engineApi.indices(MARKET_ASTOCK, [...INDEX_CODES]).then(indexQuotes, () => null),
      queryRows(GLANCE_SQL, GLANCE_LIMIT).then(glanceFromRows, () => null),
    ])
    glance.value = { ...emptyGlance(), ...(rows ?? {}), indices: indices ?? [] }
    glanceAt = indices && rows ? Date.now() : 0
  }

  async function loadNames(market: number, symbols: string[]): Promise<void> {
    const list = sqlList(symbols, 'remove')
    if (!list || market === MARKET_CRYPTO) return
    try {
      const rows = await queryRows(`SELECT symbol, display_name, industry FROM symbols WHERE market_id = 1 AND symbol IN (${list})`, NAME_LIMIT)
      const n = new Map(names.value)
      const ind = new Map(industries.value)
      for (const r of rows) {
        const s = str(r.symbol)
        if (!s) continue
        if (str(r.display_name)) n.set(s, str(r.display_name))
        if (str(r.industry)) ind.set(s, str(r.industry))
      }
      names.value = n
      industries.value = ind
    } catch {
      // the codes stand in
    }
  }

  // Seeding, strategies, the two stores, then prices and glance, then names, quotes, factors.
  async function reload(): Promise<void> {
    const market = marketId.value
    const mine = ++generation
    loading.value = true
    try {
      await seedDefaultStrategiesIfNeeded()
      try {
        strategies.value = await strategyStore.list()
      } catch {
        strategies.value = []
      }
      await Promise.all([sub.reload(), holdings.reload(), loadFavorites(market)])
      if (mine !== generation) return
      await Promise.all([loadPrices(market), loadGlance(market)])
      const hits = sub.digest.value.flatMap((d) => d.hits)
      const best = watched.value.map((w) => str(w.bestTrade?.symbol)).filter(Boolean)
      const hitSymbols = [...new Set(hits.map((h) => h.symbol))]
      await Promise.all([
        loadNames(market, [...new Set([...hitSymbols, ...best])]),
        holdings.enrichQuotes(hitSymbols),
        holdings.loadFactors(hits.map((h) => ({ symbol: h.symbol, date: h.time }))),
      ])
    } finally {
      if (mine === generation) {
        loading.value = false
        loaded.value = true
      }
    }
  }

  return {
    marketId,
    sub,
    holdings,
    strategies,
    watched,
    names,
    industries,
    glance,
    prices,
    loading,
    loaded,
    reload,
    loadPrices: () => loadPrices(marketId.value),
    loadGlance: (force = false) => loadGlance(marketId.value, force),
  }
}

export type HomeStore = ReturnType<typeof createHomeStore>

let store: HomeStore | undefined

// Made in a scope of its own, so that a view's unmount does not stop its computed rows.
export function useHomeStore(): HomeStore {
  store ??= effectScope(true).run(createHomeStore)!
  return store
}

// Tests start from a fresh store.
export function resetHomeStore(): void {
  store = undefined
}
