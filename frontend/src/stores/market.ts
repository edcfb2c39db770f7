// The market selection of the whole application: which market the views work on. Market-1
// work goes to the remote engine service, market-3 work to the bound methods.
import { computed, ref, type Ref } from 'vue'
import { MARKET_MODE, type MarketMode } from '../settings/build'
import { readStorage, StorageKeys, writeStorage } from '../storage/keys'

export const MARKET_ASTOCK = 1
export const MARKET_CRYPTO = 3

export interface MarketTab {
  id: number
  label: string
  icon: string
}

// One tab in mode "astock"; in mode "all" the crypto market follows.
export function marketTabsFor(mode: MarketMode): MarketTab[] {
  const tabs: MarketTab[] = [{ id: MARKET_ASTOCK, label: 'A股', icon: 'mdi-currency-cny' }]
  if (mode === 'all') tabs.push({ id: MARKET_CRYPTO, label: '加密', icon: 'mdi-bitcoin' })
  return tabs
}

export const MARKET_TABS: readonly MarketTab[] = marketTabsFor(MARKET_MODE)

export interface MarketSelection {
  marketId: Ref<number>
  marketTab: Readonly<Ref<number>>
  tabs: readonly MarketTab[]
  setMarketId(id: number): void
}

// The stored id when it names a tab, else the first tab's (1 without tabs).
export function restoredMarketId(tabs: readonly MarketTab[], stored: string | null): number {
  const id = Number(stored)
  if (stored !== null && stored.trim() !== '' && tabs.some((t) => t.id === id)) return id
  return tabs[0]?.id ?? MARKET_ASTOCK
}

export function createMarketSelection(tabs: readonly MarketTab[]): MarketSelection {
  const marketId = ref(restoredMarketId(tabs, readStorage(StorageKeys.appMarketId)))
  return {
    marketId,
    marketTab: computed(() => Math.max(0, tabs.findIndex((t) => t.id === marketId.value))),
    tabs,
    setMarketId(id: number) {
      if (!tabs.some((t) => t.id === id) || marketId.value === id) return
      marketId.value = id
      writeStorage(StorageKeys.appMarketId, String(id))
    },
  }
}

let selection: MarketSelection | undefined

export function useMarketSelection(): MarketSelection {
  selection ??= createMarketSelection(MARKET_TABS)
  return selection
}

// Tests start over with another build's tabs.
export function resetMarketSelection(tabs?: readonly MarketTab[]): void {
  selection = tabs ? createMarketSelection(tabs) : undefined
}
