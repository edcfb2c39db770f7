// Number texts shared by the views and the usage events.

export function countBucket(n: unknown): string {
  if (typeof n !== 'number' || !Number.isFinite(n) || n <= 0) return '0'
  if (n <= 2) return '1-2'
  if (n <= 5) return '3-5'
  if (n <= 10) return '6-10'
  return '10+'
}

function numeric(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null
  if (typeof value === 'string' && value.trim() !== '') {
    const n = Number(value)
    return Number.isFinite(n) ? n : null
  }
  return null
}

function grouped(n: number, min: number, max: number): string {
  return n.toLocaleString('en-US', { minimumFractionDigits: min, maximumFractionDigits: max })
}

// Crypto prices keep the digits that matter at their size; other markets show two decimals.
export function formatPrice(value: unknown, marketId: number = 1): string {
  const n = numeric(value)
  if (n === null) return '--'
  if (marketId !== 3) return grouped(n, 2, 2)
  if (n === 0) return '0.00'
  const a = Math.abs(n)
  const max = a >= 1000 ? 2 : a >= 1 ? 4 : a >= 0.01 ? 6 : a >= 0.000001 ? 8 : 10
  return grouped(n, Math.min(2, max), max)
}

const pairPart = (v: unknown) => {
  const n = numeric(v)
  return n !== null && n > 0 ? n.toFixed(2) : '—'
}

// A price with a second one (the raw price beside the adjusted) in parentheses when it differs.
export function formatPricePair(price: unknown, second: unknown): string {
  const a = pairPart(price)
  const b = pairPart(second)
  if (a === '—') return b
  if (b === '—' || b === a) return a
  return `${a} (${b})`
}
