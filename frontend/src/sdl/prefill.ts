// A view's symbol filter and market-trend form follow the chosen strategy: when the strategy
// changes (or the address names one), the filter becomes the active conditions of its
// document's "universe" and the market trend its "market_trend", else the restored setting,
// else the market's default.
import { watch, type Ref } from 'vue'
import { defaultMarketTrend, readMarketTrend, type MarketTrendSetting } from './marketTrend'
import { documentUniverse, type UniverseCondition } from './universe'

export interface PrefillTarget {
  marketId: Ref<number>
  conditions: Ref<UniverseCondition[]>
  marketTrend: Ref<MarketTrendSetting>
  // The view's restored setting, when it keeps one.
  restored?: () => MarketTrendSetting | null | undefined
}

export function prefillFromDocument(doc: unknown, target: PrefillTarget): void {
  const marketId = target.marketId.value
  target.conditions.value = documentUniverse(doc, marketId)
  const trend = doc && typeof doc === 'object' ? (doc as Record<string, unknown>).market_trend : undefined
  if (trend && typeof trend === 'object') target.marketTrend.value = readMarketTrend(trend, marketId)
  else target.marketTrend.value = target.restored?.() ?? defaultMarketTrend(marketId)
}

// Watches the chosen strategy (its decoded document under "sdl") and prefills on every change,
// the first value included.
export function useMarketTrendPrefill(strategy: Ref<{ id?: number; sdl?: unknown } | null | undefined>, target: PrefillTarget) {
  watch(
    () => strategy.value?.id,
    () => {
      if (strategy.value) prefillFromDocument(strategy.value.sdl, target)
    },
    { immediate: true },
  )
  return { prefill: (doc: unknown) => prefillFromDocument(doc, target) }
}
