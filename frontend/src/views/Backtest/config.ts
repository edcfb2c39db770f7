// The configuration of the two backtest panes: the settings each keeps per market in browser
// storage (with the older linear keys of the market trend), the timeframe rule, the symbol
// text, and the run configuration turned into the batch and linear request bodies.
import type { BatchRequest, LinearRequest, StrategyDocument } from '../../bridge/jobs'
import { findIndicator } from '../../sdl/catalog'
import { buildRange, QUICK_SPANS, type Timeframe } from '../../components/workbench/dateRange'
import { DEFAULT_FILL_TIMING, type FillTiming } from '../../sdl/fillRules'
import { defaultMarketTrend, readMarketTrend, toDocumentTrend, toMarketFilter, type MarketTrendSetting } from '../../sdl/marketTrend'
import { normalizeStrategyParameters } from '../../sdl/parameters'
import type { UniverseCondition } from '../../sdl/universe'
import { readStorage, writeStorage } from '../../storage/keys'
import { encodeFilterQuery } from '../../universe/filterQuery'
import { isObject, type Json } from '../../json'

export type BacktestMode = 'batch' | 'linear'
export type SymbolMode = 'all' | 'favorites' | 'random' | 'single'
export type RankDirection = 'desc' | 'asc'

export const MARKET_A = 1
export const DEFAULT_CAPITAL = 100000
export const DEFAULT_COMMISSION = 0.0003
export const DEFAULT_SLIPPAGE = 0.001
export const DEFAULT_RANDOM_COUNT = 100

// What a pane keeps between visits (the filter conditions are not kept).
export interface PaneSettings {
  selectedStrategyId: number | null
  symbolMode: SymbolMode
  singleSymbol: string
  symbolQuery: string
  selectedSymbolName: string
  randomCount: number | null
  granularity: Timeframe
  precision: Timeframe
  startDate: string
  endDate: string
  initialCapital: number
  commission: number
  slippage: number
  positionSize: number // a fraction of the cash
  buyTiming: FillTiming
  sellTiming: FillTiming
  marketTrend: MarketTrendSetting
  amountRankTopN: number | null
  maxHoldingStocks: number | null
  rankByField: string
  rankByTopN: number | null
  rankByDirection: RankDirection
}

export function defaultSettings(mode: BacktestMode, marketId: number): PaneSettings {
  return {
    selectedStrategyId: null,
    symbolMode: 'all',
    singleSymbol: '',
    symbolQuery: '',
    selectedSymbolName: '',
    randomCount: DEFAULT_RANDOM_COUNT,
    granularity: '1d',
    precision: '1d',
    startDate: '',
    endDate: '',
    initialCapital: DEFAULT_CAPITAL,
    commission: DEFAULT_COMMISSION,
    slippage: DEFAULT_SLIPPAGE,
    positionSize: mode === 'batch' ? 1 : 0.1,
    buyTiming: DEFAULT_FILL_TIMING,
    sellTiming: DEFAULT_FILL_TIMING,
    marketTrend: defaultMarketTrend(marketId),
    amountRankTopN: null,
    maxHoldingStocks: null,
    rankByField: '',
    rankByTopN: null,
    rankByDirection: 'desc',
  }
}

export const storageKey = (mode: BacktestMode, marketId: number) =>
  `${mode === 'batch' ? 'batch' : 'linear'}_backtest_config_${marketId}`

const TIMEFRAMES: readonly Timeframe[] = ['1d', '1h', '1m']
const SYMBOL_MODES: readonly SymbolMode[] = ['all', 'favorites', 'random', 'single']

const asText = (v: unknown, d: string) => (typeof v === 'string' ? v : d)
const asNumber = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d)
const asCount = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : null)
const asTimeframe = (v: unknown, d: Timeframe) => (TIMEFRAMES.includes(v as Timeframe) ? (v as Timeframe) : d)
const asTiming = (v: unknown): FillTiming => (v === 'next_close' ? 'next_close' : 'next_open')

// An older linear entry kept the market trend as four flat keys.
function legacyTrend(o: Json): Json | null {
  if (!('marketFilterEnabled' in o) && !('marketFilterIndexSymbol' in o)) return null
  return {
    enabled: o.marketFilterEnabled === true,
    index_symbol: asText(o.marketFilterIndexSymbol, ''),
    preset: 'close_ma',
    params: { ma_window: o.marketFilterMAWindow, direction: o.marketFilterDirection },
  }
}

// The pane's stored settings over its defaults; anything unreadable keeps the default.
export function readSettings(mode: BacktestMode, marketId: number, text: string | null = readStorage(storageKey(mode, marketId))): PaneSettings {
  const base = defaultSettings(mode, marketId)
  if (!text) return base
  let o: unknown
  try {
    o = JSON.parse(text)
  } catch {
    return base
  }
  if (!isObject(o)) return base
  const trend = isObject(o.marketTrend) ? o.marketTrend : mode === 'linear' ? legacyTrend(o) : null
  const id = Number(o.selectedStrategyId)
  return {
    selectedStrategyId: Number.isInteger(id) && id > 0 ? id : null,
    symbolMode: SYMBOL_MODES.includes(o.symbolMode as SymbolMode) ? (o.symbolMode as SymbolMode) : base.symbolMode,
    singleSymbol: asText(o.singleSymbol, ''),
    symbolQuery: asText(o.symbolQuery, ''),
    selectedSymbolName: asText(o.selectedSymbolName, ''),
    randomCount: o.randomCount === null ? null : asCount(o.randomCount) ?? base.randomCount,
    granularity: asTimeframe(o.granularity, base.granularity),
    precision: asTimeframe(o.precision, base.precision),
    startDate: asText(o.startDate, ''),
    endDate: asText(o.endDate, ''),
    initialCapital: asNumber(o.initialCapital, base.initialCapital),
    commission: asNumber(o.commission, base.commission),
    slippage: asNumber(o.slippage, base.slippage),
    positionSize: asNumber(o.positionSize, base.positionSize),
    buyTiming: asTiming(o.buyTiming),
    sellTiming: asTiming(o.sellTiming),
    marketTrend: trend ? readMarketTrend(trend, marketId) : base.marketTrend,
    amountRankTopN: asCount(o.amountRankTopN),
    maxHoldingStocks: asCount(o.maxHoldingStocks),
    rankByField: asText(o.rankByField, ''),
    rankByTopN: asCount(o.rankByTopN),
    rankByDirection: o.rankByDirection === 'asc' ? 'asc' : 'desc',
  }
}

// The market trend in document form; a setting that is off keeps its indexes and rule with
// "enabled" false, so that switching it on again finds them.
export function storedTrend(setting: MarketTrendSetting): Json {
  return { ...(toDocumentTrend({ ...setting, enabled: true }) ?? {}), enabled: setting.enabled }
}

export function writeSettings(mode: BacktestMode, marketId: number, s: PaneSettings): void {
  const { amountRankTopN, maxHoldingStocks, rankByField, rankByTopN, rankByDirection, ...shared } = s
  const out: Json = { ...shared, marketTrend: storedTrend(s.marketTrend) }
  if (mode === 'linear') Object.assign(out, { amountRankTopN, maxHoldingStocks, rankByField, rankByTopN, rankByDirection })
  writeStorage(storageKey(mode, marketId), JSON.stringify(out))
}

// ---- Timeframes -------------------------------------------------------------------------------

const RANK: Record<Timeframe, number> = { '1d': 0, '1h': 1, '1m': 2 }

// A precision may not be coarser than the granularity.
export function allowedPrecisions(granularity: Timeframe): Timeframe[] {
  return TIMEFRAMES.filter((p) => RANK[p] >= RANK[granularity])
}

export function fitPrecision(granularity: Timeframe, precision: Timeframe): Timeframe {
  const allowed = allowedPrecisions(granularity)
  return allowed.includes(precision) ? precision : allowed[0]
}

// ---- Position size ----------------------------------------------------------------------------

// The batch pane edits the fraction as a percent from 1 to 100, kept to three decimals of the
// fraction and shown to one decimal of the percent.
export const positionPercent = (fraction: number) => Math.round(fraction * 1000) / 10

export function positionFromPercent(percent: unknown): number {
  const p = Number(percent)
  if (!Number.isFinite(p)) return 1
  return Math.round(Math.min(100, Math.max(1, p)) * 10) / 1000
}

// ---- Symbols ----------------------------------------------------------------------------------

// The codes of a symbol text: split at commas (ASCII or full-width) and blanks.
export function splitSymbols(text: string): string[] {
  return text
    .split(/[,，\s]+/)
    .map((s) => s.trim())
    .filter(Boolean)
}

// ---- The run configuration and its requests ---------------------------------------------------

export interface RankFilter {
  field: string
  top_n: number
  direction: RankDirection
}

export interface RunConfig {
  mode: BacktestMode
  symbols: string[]
  symbolMode: SymbolMode
  randomCount: number
  marketId: number
  startDate: string
  endDate: string
  granularity: Timeframe
  precision: Timeframe
  initialCapital: number
  commission: number
  slippage: number
  positionSize: number
  buyTiming: FillTiming
  sellTiming: FillTiming
  skipLimitUpOpen: boolean
  sdl_strategy: StrategyDocument | null
  strategyId: number | null
  strategyName: string
  strategyDescription?: string
  filterConditions: UniverseCondition[]
  marketFilter: Json
  amountRankTopN?: number
  maxHoldingStocks?: number
  rankFilter?: RankFilter
}

export interface PaneInput {
  settings: PaneSettings
  marketId: number
  strategy: { id: number; name: string; description?: string; sdl: Json } | null
  favorites: readonly { symbol: string }[]
  filterConditions: UniverseCondition[]
}

function pick<T extends object, K extends keyof T>(o: T, keys: readonly K[]): Pick<T, K> {
  const out = {} as Pick<T, K>
  for (const k of keys) out[k] = o[k]
  return out
}

// What a pane hands to the view when the user presses run.
export function runConfigOf(mode: BacktestMode, input: PaneInput): RunConfig {
  const s = input.settings
  const market1 = input.marketId === MARKET_A
  let symbols: string[] = []
  if (s.symbolMode === 'single') symbols = splitSymbols(s.singleSymbol || s.symbolQuery.toUpperCase())
  else if (s.symbolMode === 'favorites') symbols = input.favorites.map((f) => f.symbol).filter(Boolean)
  const cfg: RunConfig = {
    mode,
    symbols,
    symbolMode: s.symbolMode,
    randomCount: s.randomCount && s.randomCount >= 1 ? Math.floor(s.randomCount) : DEFAULT_RANDOM_COUNT,
    marketId: input.marketId,
    ...pick(s, ['startDate', 'endDate', 'initialCapital', 'commission', 'slippage', 'positionSize', 'buyTiming', 'sellTiming']),
    granularity: market1 ? '1d' : s.granularity,
    precision: market1 ? '1d' : fitPrecision(s.granularity, s.precision),
    skipLimitUpOpen: market1,
    sdl_strategy: input.strategy?.sdl ?? null,
    strategyId: input.strategy?.id ?? null,
    strategyName: input.strategy?.name ?? '',
    strategyDescription: input.strategy?.description ?? '',
    filterConditions: input.filterConditions,
    marketFilter: toMarketFilter(s.marketTrend),
  }
  if (mode === 'linear') {
    if (s.amountRankTopN) cfg.amountRankTopN = s.amountRankTopN
    if (s.maxHoldingStocks) cfg.maxHoldingStocks = s.maxHoldingStocks
    if (s.rankByField.trim() && s.rankByTopN) cfg.rankFilter = { field: s.rankByField.trim(), top_n: s.rankByTopN, direction: s.rankByDirection }
  }
  return cfg
}

// The favorites and single modes send their symbols; "all" and "random" let the engine list them.
const requestMode = (m: SymbolMode) => (m === 'all' || m === 'random' ? m : 'symbols')

function commonBody(cfg: RunConfig) {
  const market1 = cfg.marketId === MARKET_A
  const granularity = market1 ? '1d' : cfg.granularity || '1d'
  const body: BatchRequest & LinearRequest = {
    market_id: cfg.marketId,
    symbols: cfg.symbols,
    symbol_mode: requestMode(cfg.symbolMode),
    random_count: cfg.symbolMode === 'random' ? cfg.randomCount || 0 : 0,
    start_date: cfg.startDate,
    end_date: cfg.endDate,
    granularity,
    precision: market1 ? '1d' : cfg.precision || '',
    initial_capital: cfg.initialCapital || DEFAULT_CAPITAL,
    commission: cfg.commission || 0,
    slippage: cfg.slippage || 0,
    position_size: cfg.positionSize || 1,
    sdl_strategy: normalizeStrategyParameters(cfg.sdl_strategy ?? {}),
    buy_timing: cfg.buyTiming || 'next_open',
    sell_timing: cfg.sellTiming || 'next_open',
    skip_limit_up_open: market1,
    market_filter: cfg.marketFilter,
  }
  const filter = encodeFilterQuery(cfg.filterConditions)
  if (filter) body.filter_query = filter
  return body
}

export function batchRequest(cfg: RunConfig): BatchRequest {
  const body = commonBody(cfg)
  if (!body.precision) body.precision = body.granularity
  return body
}

export function linearRequest(cfg: RunConfig): LinearRequest & { rank_filter?: RankFilter } {
  const body: LinearRequest & { market_id?: number; rank_filter?: RankFilter } = commonBody(cfg)
  if (!body.precision) body.precision = '1d'
  if (!cfg.positionSize) body.position_size = 1
  if (cfg.amountRankTopN) body.amount_rank_top_n = cfg.amountRankTopN
  if (cfg.maxHoldingStocks) body.max_holding_stocks = cfg.maxHoldingStocks
  if (cfg.rankFilter) body.rank_filter = cfg.rankFilter
  return body
}

// The validation message of a run, or "" when it may go.
export function runRefusal(cfg: RunConfig): '' | 'backtest.selectStrategyFirst' | 'backtest.emptySymbols' {
  if (!cfg.sdl_strategy) return 'backtest.selectStrategyFirst'
  if (cfg.symbolMode !== 'all' && cfg.symbolMode !== 'random' && cfg.symbols.length === 0) return 'backtest.emptySymbols'
  return ''
}

// The quick span whose range equals the dates, if any (its catalogue key).
export function quickSpanKey(startDate: string, endDate: string, now = new Date()): string {
  for (const q of QUICK_SPANS) {
    const r = buildRange(q.days, now)
    if (r.startDate === startDate && r.endDate === endDate) return q.key
  }
  return ''
}

// The range of "days" days up to today.
export function daysRange(days: unknown, now = new Date()) {
  const n = Number(days)
  return Number.isFinite(n) && n > 0 ? buildRange(n, now) : null
}

// The history entry of a finished run.
export function historyEntry(cfg: RunConfig, result: unknown) {
  const doc = cfg.sdl_strategy as Json | null
  const docName = doc && typeof doc.name === 'string' ? doc.name : ''
  return {
    mode: cfg.mode,
    market_id: cfg.marketId || 1,
    strategy_id: cfg.strategyId ?? 0,
    strategy_name: cfg.strategyName || docName,
    start_date: cfg.startDate,
    end_date: cfg.endDate,
    config_json: JSON.stringify(cfg),
    result_json: JSON.stringify(result),
  }
}

// ---- The linear pane's ranking field --------------------------------------------------------

export const MARKET_FIELDS: readonly { value: string; key: string }[] = [
  { value: 'Close', key: 'backtest.fieldClose' },
  { value: 'Open', key: 'backtest.fieldOpen' },
  { value: 'High', key: 'backtest.fieldHigh' },
  { value: 'Low', key: 'backtest.fieldLow' },
  { value: 'Volume', key: 'backtest.fieldVolume' },
  { value: 'amount', key: 'backtest.fieldAmount' },
  { value: 'pct_chg', key: 'backtest.fieldPctChg' },
]

// The strategy's indicators as ranking fields: one entry per indicator, or per output line of
// a multi-line indicator of the catalogue ("id.line").
export function indicatorFields(doc: unknown): { title: string; value: string }[] {
  if (!isObject(doc)) return []
  const components = isObject(doc.components) ? doc.components : {}
  const list = Array.isArray(components.indicators) ? components.indicators : Array.isArray(doc.indicators) ? doc.indicators : []
  const out: { title: string; value: string }[] = []
  for (const item of list) {
    if (!isObject(item) || typeof item.id !== 'string' || !item.id) continue
    const def = isObject(item.def) ? item.def : {}
    const type = typeof item.type === 'string' ? item.type : typeof def.type === 'string' ? def.type : ''
    const label = typeof item.name === 'string' && item.name ? item.name : item.id
    const lines = type ? findIndicator(type)?.outputs : undefined
    if (lines?.length) {
      for (const line of lines) out.push({ title: `${label} · ${line.label} (${item.id}.${line.key})`, value: `${item.id}.${line.key}` })
    } else {
      out.push({ title: `${label} (${item.id})`, value: item.id })
    }
  }
  return out
}
