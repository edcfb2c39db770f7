// The strategy language's web modules: market trend, universe, prefill, parameter tables, the
// editor catalogue and the strategy store, and the two shared form components.
export * from './catalog'
export * from './fillRules'
export * from './marketTrend'
export * from './parameters'
export * from './prefill'
export * from './strategyStore'
export * from './universe'
export { default as MarketTrendFields } from './MarketTrendFields.vue'
export { default as FillRuleFields } from './FillRuleFields.vue'
