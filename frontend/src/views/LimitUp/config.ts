// The limit-up page's configuration: its defaults, the copy kept in browser storage under
// "limitUpConfig", the presets, the request of the remote limit-up job with its conversions
// and the minute-frequency rule, and the figures read from a result.
import { readStorage, writeStorage } from '../../storage/keys'
import { encodeFilterQuery, type FilterCondition } from '../../universe/filterQuery'
import { BOARD_TYPES, LIMIT_UP_STORAGE_KEY } from '../../universe/limitUp'
import { isObject, type Json } from '../../json'

export interface LimitUpConfig {
  filterConditions: FilterCondition[]
  symbolScope: 'all' | 'favorites'
  limitPct: '9.5' | '19.5' | '4.5' | '29.5'
  minSealRate: number
  targetBoard: number
  boardType: string
  timeFilter: string
  fillMode: string
  gapFillProb: number
  sealFillProb: number
  positionRatio: number
  exitNextDayNoLimit: boolean
  exitStagnant: boolean
  exitBelowMA5: boolean
  hiOpenExit: number
  loOpenExit: number
  stopLoss: number
  holdDays: number
  takeProfit: number
  trailingStop: number
  zhaStop: number
  timeClose: string
  indexDrop: number
  indexDropOn: boolean
  indexNextDay: boolean
  maxPositions: number
  initialCapital: number
  commission: number
  stampTax: number
  startDate: string
  endDate: string
}

const pad = (n: number) => String(n).padStart(2, '0')
const localDay = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`

export function defaultLimitUpConfig(now = new Date()): LimitUpConfig {
  const start = new Date(now.getFullYear() - 1, now.getMonth(), now.getDate())
  return {
    filterConditions: [],
    symbolScope: 'all',
    limitPct: '9.5',
    minSealRate: 0,
    targetBoard: 1,
    boardType: 'B',
    timeFilter: 'no_gap',
    fillMode: 'exclude_gap',
    gapFillProb: 20,
    sealFillProb: 100,
    positionRatio: 20,
    exitNextDayNoLimit: true,
    exitStagnant: true,
    exitBelowMA5: false,
    hiOpenExit: 0,
    loOpenExit: 0,
    stopLoss: 8,
    holdDays: 10,
    takeProfit: 0,
    trailingStop: 5,
    zhaStop: 0,
    timeClose: '',
    indexDrop: 2,
    indexDropOn: true,
    indexNextDay: false,
    maxPositions: 5,
    initialCapital: 100000,
    commission: 0.00025,
    stampTax: 0.001,
    startDate: localDay(start),
    endDate: localDay(now),
  }
}

// The stored configuration over the defaults, each field taken only with the default's type;
// an older entry with chosen symbols and no filter switches the scope to the favorites.
export function readLimitUpConfig(text: string | null = readStorage(LIMIT_UP_STORAGE_KEY), now = new Date()): LimitUpConfig {
  const base = defaultLimitUpConfig(now)
  let o: unknown
  try {
    o = text ? JSON.parse(text) : null
  } catch {
    o = null
  }
  if (!isObject(o)) return base
  const out = { ...base } as Record<string, unknown>
  for (const [k, v] of Object.entries(base)) {
    const given = o[k]
    if (Array.isArray(v) ? Array.isArray(given) : typeof given === typeof v && given !== null) out[k] = given
  }
  const legacy = o.selectedSymbols
  const hasLegacy = Array.isArray(legacy) ? legacy.length > 0 : typeof legacy === 'string' && legacy.trim() !== ''
  if (hasLegacy && !('filterConditions' in o)) out.symbolScope = 'favorites'
  return out as unknown as LimitUpConfig
}

export function writeLimitUpConfig(c: LimitUpConfig): void {
  writeStorage(LIMIT_UP_STORAGE_KEY, JSON.stringify(c))
}

// ---- Minute bars ------------------------------------------------------------------------------

export interface MinuteReason {
  key: string // catalogue key
  values?: Record<string, string>
}

// Why the run needs minute bars; none means daily bars only.
export function minuteReasons(c: Pick<LimitUpConfig, 'boardType' | 'timeFilter' | 'zhaStop' | 'timeClose'>): MinuteReason[] {
  const out: MinuteReason[] = []
  if (c.boardType === 'B' || c.boardType === 'D') {
    out.push({ key: 'limitUp.reasonPattern', values: { type: BOARD_TYPES.find((b) => b.value === c.boardType)?.label ?? c.boardType } })
  }
  if (c.timeFilter !== 'all' && c.timeFilter !== 'no_gap') out.push({ key: 'limitUp.reasonSealTime' })
  if (c.zhaStop > 0) out.push({ key: 'limitUp.reasonZhaStop' })
  if (c.timeClose.trim()) out.push({ key: 'limitUp.reasonTimeClose' })
  return out
}

export const minuteFreq = (c: Parameters<typeof minuteReasons>[0]) => (minuteReasons(c).length ? '1min' : 'none')

// ---- The request --------------------------------------------------------------------------------

export function limitUpRequest(c: LimitUpConfig, favorites: readonly string[] = []): Json {
  const body: Json = {
    market_id: 1,
    symbols: c.symbolScope === 'favorites' ? [...favorites] : [],
    start_date: c.startDate,
    end_date: c.endDate,
    limit_up_pct: Number(c.limitPct),
    min_seal_rate: c.minSealRate,
    target_board: c.targetBoard,
    board_type: c.boardType,
    time_filter: c.timeFilter,
    fill_mode: c.fillMode,
    gap_fill_prob: c.gapFillProb / 100,
    seal_fill_prob: c.sealFillProb / 100,
    position_ratio: c.positionRatio / 100,
    exit_next_day_no_limit: c.exitNextDayNoLimit,
    exit_stagnant: c.exitStagnant,
    exit_below_ma5: c.exitBelowMA5,
    hi_open_exit_pct: c.hiOpenExit,
    lo_open_exit_pct: c.loOpenExit,
    stop_loss_pct: c.stopLoss,
    max_hold_days: c.holdDays,
    take_profit_pct: c.takeProfit,
    trailing_stop_pct: c.trailingStop,
    zha_stop_pct: c.zhaStop,
    time_close_hhmm: c.timeClose,
    index_drop_filter_pct: c.indexDropOn ? c.indexDrop : 0,
    index_next_day_filter: c.indexNextDay,
    max_positions: c.maxPositions,
    initial_capital: c.initialCapital,
    // Rates are sent in percent; rounded so that 0.00025 × 100 is 0.025, not 0.025000000000000001.
    commission_pct: Math.round(c.commission * 100 * 1e8) / 1e8,
    stamp_tax_pct: Math.round(c.stampTax * 100 * 1e8) / 1e8,
    minute_freq: minuteFreq(c),
    random_seed: 42,
  }
  const filter = encodeFilterQuery(c.filterConditions)
  if (filter) body.filter_query = filter
  return body
}

// ---- Presets ----------------------------------------------------------------------------------

export type PresetName = 'standard' | 'conservative' | 'aggressive'

// Each preset sets only the fields it names.
export const PRESETS: Record<PresetName, Partial<LimitUpConfig>> = {
  standard: { targetBoard: 1, boardType: 'B', timeFilter: 'no_gap', fillMode: 'exclude_gap', minSealRate: 0, stopLoss: 8, holdDays: 10, exitNextDayNoLimit: true, exitStagnant: true, trailingStop: 5, zhaStop: 0 },
  conservative: { targetBoard: 1, boardType: 'B', timeFilter: 'no_gap', fillMode: 'exclude_gap', minSealRate: 50, sealFillProb: 60, stopLoss: 6, holdDays: 5, exitNextDayNoLimit: true, exitStagnant: true, trailingStop: 3, indexDropOn: true, indexDrop: 1.5 },
  aggressive: { targetBoard: 0, boardType: 'A', timeFilter: 'all', fillMode: 'all', minSealRate: 0, stopLoss: 10, holdDays: 15, exitNextDayNoLimit: false, exitStagnant: false, trailingStop: 8 },
}

// ---- Result figures ---------------------------------------------------------------------------

const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined)

export interface LimitUpFigures {
  trades?: number
  winRate?: number
  totalReturn?: number
  maxDrawdown?: number
  avgReturn?: number
  profitFactor?: number
  sealRate?: number
}

export function limitUpFigures(result: unknown): LimitUpFigures {
  const r = isObject(result) ? result : {}
  const s = isObject(r.summary) ? r.summary : {}
  const rows = (Array.isArray(r.results) ? r.results : []).filter(isObject)
  const curve = (Array.isArray(r.equity_curve) ? r.equity_curve : []).filter(isObject).map((p) => num(p.equity))
  let totalReturn = num(s.total_return_pct)
  const first = curve[0]
  const last = curve[curve.length - 1]
  if (totalReturn === undefined && curve.length >= 2 && first !== undefined && first > 0 && last !== undefined) totalReturn = ((last - first) / first) * 100
  const weight = rows.reduce((a, x) => a + (num(x.total_trades) ?? 0), 0)
  const sealed = rows.reduce((a, x) => a + (num(x.seal_rate_pct) ?? 0) * (num(x.total_trades) ?? 0), 0)
  return {
    trades: num(s.total_trades) ?? (rows.length ? weight : undefined),
    winRate: num(s.win_rate_pct) ?? num(r.avg_win_rate_pct),
    totalReturn,
    maxDrawdown: num(s.max_drawdown_pct),
    avgReturn: num(s.avg_return_pct) ?? num(r.avg_return_pct),
    profitFactor: num(s.profit_factor),
    sealRate: weight > 0 ? sealed / weight : undefined,
  }
}
