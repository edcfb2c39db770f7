// The one reading of a research view's date range: no earlier than the first day of data, at
// most 5475 days long, never ending after today. Dates are texts YYYY-MM-DD, as UTC dates.

export const DATA_MIN_DATE = '2011-01-01'
export const MAX_RANGE_DAYS = 5475
const DAY_MS = 86_400_000

const TIMEFRAMES = ['1d', '1h', '1m'] as const
export type Timeframe = (typeof TIMEFRAMES)[number]

export interface DateRange {
  startDate: string
  endDate: string
}

// The UTC day of a text YYYY-MM-DD (or a Date) in milliseconds; NaN when it is no real date.
function dayOf(value: string | Date | null | undefined): number {
  if (value instanceof Date) {
    const t = value.getTime()
    return Number.isNaN(t) ? NaN : Math.floor(t / DAY_MS) * DAY_MS
  }
  if (typeof value !== 'string') return NaN
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value.trim())
  if (!m) return NaN
  const t = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]))
  return formatDay(t) === value.trim() ? t : NaN // 2024-02-30 is no date
}

export function formatDay(ms: number): string {
  return new Date(ms).toISOString().slice(0, 10)
}

export function todayText(now: Date = new Date()): string {
  return formatDay(dayOf(now))
}

export function clampDateRange(
  start: string | Date | null | undefined,
  end: string | Date | null | undefined,
  now: Date = new Date(),
): DateRange {
  const today = dayOf(now)
  let endDay = dayOf(end)
  if (Number.isNaN(endDay) || endDay > today) endDay = today
  let startDay = start == null || start === '' ? today : dayOf(start)
  if (Number.isNaN(startDay) || endDay - startDay > MAX_RANGE_DAYS * DAY_MS) startDay = endDay - MAX_RANGE_DAYS * DAY_MS
  if (startDay > endDay) startDay = endDay
  const endDate = formatDay(endDay)
  let startDate = formatDay(startDay)
  if (startDate < DATA_MIN_DATE) startDate = DATA_MIN_DATE
  if (startDate > endDate) startDate = endDate
  return { startDate, endDate }
}

export function allowedTimeframes(): Timeframe[] {
  return [...TIMEFRAMES]
}

export function filterTfOptions<T extends string | { value: string }>(options: readonly T[]): T[] {
  const allowed = new Set<string>(TIMEFRAMES)
  return options.filter((o) => allowed.has(typeof o === 'string' ? o : o.value))
}

export interface QuickSpan {
  days: number
  key: string // catalogue key of its label
}

export const QUICK_SPANS: readonly QuickSpan[] = [
  { days: 30, key: 'backtest.dateQuick1M' },
  { days: 90, key: 'backtest.dateQuick3M' },
  { days: 180, key: 'backtest.dateQuick6M' },
  { days: 365, key: 'backtest.dateQuick1Y' },
  { days: 730, key: 'backtest.dateQuick2Y' },
  { days: 1095, key: 'backtest.dateQuick3Y' },
  { days: 1825, key: 'backtest.dateQuick5Y' },
  { days: 5475, key: 'backtest.dateQuick15Y' },
]

// The span of the last `days` days, ending today.
export function buildRange(days: number, now: Date = new Date()): DateRange {
  const span = Math.min(Math.max(0, Math.floor(days)), MAX_RANGE_DAYS)
  const today = dayOf(now)
  let startDate = formatDay(today - span * DAY_MS)
  if (startDate < DATA_MIN_DATE) startDate = DATA_MIN_DATE
  return clampDateRange(startDate, formatDay(today), now)
}

export function useDateRange() {
  return {
    quickDateButtons: QUICK_SPANS,
    buildRange,
    applyQuickRange: buildRange,
    clampPair: clampDateRange,
  }
}
