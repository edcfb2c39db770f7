// Date functions shared by the home view, the signal centre and the strategy subscription, so
// that every view reads a hit's day the same way. Date keys are local calendar dates YYYY-MM-DD.

const pad = (n: number) => String(n).padStart(2, '0')

export function toDateKey(date: Date = new Date()): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`
}

const KEY = /^\d{4}-\d{2}-\d{2}/

// Empty for nothing; the first ten characters of a text that starts with a date; else the local
// date of the parsed time, or empty when it does not parse.
export function normalizeDateKey(value: unknown): string {
  if (value == null || value === '') return ''
  if (typeof value === 'string' && KEY.test(value)) return value.slice(0, 10)
  const d = value instanceof Date ? value : typeof value === 'string' || typeof value === 'number' ? new Date(value) : null
  return d && !Number.isNaN(d.getTime()) ? toDateKey(d) : ''
}

function keyParts(key: string): [number, number, number] {
  return [Number(key.slice(0, 4)), Number(key.slice(5, 7)), Number(key.slice(8, 10))]
}

// "3月5日" in Chinese, "3/5" in English; "—" for what is no date.
export function formatDateLabel(value: unknown, lang: string = 'zh'): string {
  const key = normalizeDateKey(value)
  if (!key) return '—'
  const [, m, d] = keyParts(key)
  return lang === 'en' ? `${m}/${d}` : `${m}月${d}日`
}

export function formatShortDate(value: unknown): string {
  const key = normalizeDateKey(value)
  if (!key) return '—'
  const [, m, d] = keyParts(key)
  return `${m}/${d}`
}

function dayNumber(key: string): number {
  const [y, m, d] = keyParts(key)
  return Date.UTC(y, m - 1, d) / 86_400_000
}

// Whole days from a to b (today when b is not given); Infinity when either is missing.
export function daysBetween(a: unknown, b: unknown = new Date()): number {
  const from = normalizeDateKey(a)
  const to = normalizeDateKey(b)
  if (!from || !to) return Infinity
  return Math.round(dayNumber(to) - dayNumber(from))
}

// "week": at most 7 days before the reference (the latest date, else today); "month": at most
// 30; any other range: the day is the latest date itself (never without one).
export function inDateRange(time: unknown, range: string, latestDate?: string): boolean {
  const day = normalizeDateKey(time)
  if (!day) return false
  if (range === 'week' || range === 'month') {
    const days = daysBetween(day, latestDate || new Date())
    return days <= (range === 'week' ? 7 : 30)
  }
  const latest = normalizeDateKey(latestDate)
  return latest !== '' && day === latest
}
