// The favorites (watchlist) of each market: the engine keeps the lists, this store a copy per
// market that the views share and listen to. An older version kept them in browser storage
// under "favorites_<market>"; such a list is merged into the engine's once and then removed.
import { computed, getCurrentInstance, onMounted, shallowRef, watch } from 'vue'
import { ListFavorites, ReplaceFavorites } from '../bridge'
import { favoritesKey, readStorage, removeStorage } from '../storage/keys'
import { useMarketSelection } from './market'

export interface Favorite {
  symbol: string
  name: string
}

type Listener = (marketId: number, list: readonly Favorite[]) => void

const marketOf = (id: unknown) => (typeof id === 'number' && Number.isInteger(id) && id > 0 ? id : 1)

// Entries without a symbol are dropped; a repeated symbol keeps its first place and takes the
// later name when that is not empty.
export function cleanFavorites(list: readonly unknown[]): Favorite[] {
  const out: Favorite[] = []
  const at = new Map<string, number>()
  for (const item of list) {
    if (!item || typeof item !== 'object') continue
    const o = item as Record<string, unknown>
    const symbol = typeof o.symbol === 'string' ? o.symbol.trim() : ''
    if (!symbol) continue
    const name = typeof o.name === 'string' ? o.name : ''
    const i = at.get(symbol)
    if (i === undefined) {
      at.set(symbol, out.length)
      out.push({ symbol, name })
    } else if (name) {
      out[i] = { symbol, name }
    }
  }
  return out
}

// New symbols appended, empty names filled.
function mergeInto(base: Favorite[], extra: readonly Favorite[]): { list: Favorite[]; added: number } {
  const list = base.map((f) => ({ ...f }))
  const at = new Map(list.map((f, i) => [f.symbol, i]))
  let added = 0
  for (const f of extra) {
    const i = at.get(f.symbol)
    if (i === undefined) {
      at.set(f.symbol, list.length)
      list.push({ ...f })
      added++
    } else if (!list[i].name && f.name) {
      list[i].name = f.name
    }
  }
  return { list, added }
}

function legacyList(marketId: number): Favorite[] | null {
  const text = readStorage(favoritesKey(marketId))
  if (text === null) return null
  try {
    const parsed: unknown = JSON.parse(text)
    return Array.isArray(parsed) ? cleanFavorites(parsed.map((e) => (typeof e === 'string' ? { symbol: e } : e))) : []
  } catch {
    return []
  }
}

const lists = shallowRef<Record<number, readonly Favorite[]>>({})
const listeners = new Set<Listener>()

function setCopy(marketId: number, list: readonly Favorite[]) {
  lists.value = { ...lists.value, [marketId]: list }
  for (const l of listeners) l(marketId, list)
}

// A legacy list is merged only over a list the engine answered, and its key is removed only
// once the merged list is stored: a failing engine neither loses the old watchlist nor has its
// own list replaced by it.
export async function loadFavorites(marketId: number): Promise<readonly Favorite[]> {
  const id = marketOf(marketId)
  let stored: Favorite[] | null
  try {
    stored = cleanFavorites((await ListFavorites(id)) ?? [])
  } catch {
    stored = null
  }
  const legacy = legacyList(id)
  if (legacy && legacy.length) {
    if (stored === null) setCopy(id, legacy)
    else if (await saveFavorites(id, mergeInto(stored, legacy).list)) removeStorage(favoritesKey(id))
  } else {
    setCopy(id, stored ?? [])
    removeStorage(favoritesKey(id))
  }
  return lists.value[id] ?? []
}

// Tells whether the engine stored the list; the copy changes either way.
export async function saveFavorites(marketId: number, list: readonly unknown[]): Promise<boolean> {
  const id = marketOf(marketId)
  const clean = cleanFavorites(list)
  setCopy(id, clean)
  try {
    await ReplaceFavorites(
      id,
      clean.map((f) => ({ ...f, market_id: id })),
    )
    return true
  } catch {
    return false
  }
}

let watchingMarket = false

// The store follows the market selection: a change of market reloads the new market's list.
export function watchFavoritesMarket(): void {
  if (watchingMarket) return
  watchingMarket = true
  watch(useMarketSelection().marketId, (id) => void loadFavorites(id))
}

// A view that uses the store reloads the current market's list when it mounts.
export function useFavorites() {
  const { marketId } = useMarketSelection()
  if (getCurrentInstance()) onMounted(() => void loadFavorites(marketId.value))
  const current = () => lists.value[marketOf(marketId.value)] ?? []
  return {
    favorites: computed(current),
    favoriteSet: computed(() => new Set(current().map((f) => f.symbol))),
    load: (id: number = marketId.value) => loadFavorites(id),
    toggle(symbol: string, name = '') {
      const list = current()
      const next = list.some((f) => f.symbol === symbol) ? list.filter((f) => f.symbol !== symbol) : [...list, { symbol, name }]
      return saveFavorites(marketId.value, next)
    },
    async addMany(items: readonly Favorite[]): Promise<number> {
      const { list, added } = mergeInto([...current()], cleanFavorites(items))
      await saveFavorites(marketId.value, list)
      return added
    },
    remove: (symbol: string) => saveFavorites(marketId.value, current().filter((f) => f.symbol !== symbol)),
    clear: () => saveFavorites(marketId.value, []),
    onChange(listener: Listener): () => void {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
  }
}

// The favorites of a market as the store holds them (tests, and views of another market).
export const favoritesOf = (marketId: number): readonly Favorite[] => lists.value[marketOf(marketId)] ?? []

export function resetFavorites(): void {
  lists.value = {}
  listeners.clear()
}
