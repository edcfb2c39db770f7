// Short money amounts for the trade marks: 亿/万 in Chinese, m/k in English.

export function formatAmount(value: unknown, lang: 'zh' | 'en' = 'zh'): string {
  if (typeof value !== 'number' || !Number.isFinite(value) || value === 0) return ''
  const a = Math.abs(value)
  if (lang === 'zh') {
    if (a >= 1e8) return `${(value / 1e8).toFixed(2)}亿`
    if (a >= 1e4) return `${(value / 1e4).toFixed(2)}万`
  } else {
    if (a >= 1e6) return `${(value / 1e6).toFixed(1)}m`
    if (a >= 1e3) return `${(value / 1e3).toFixed(1)}k`
  }
  return a >= 100 ? value.toFixed(0) : value.toFixed(2)
}

// A value with its sign always shown ("+1.20万", "-350").
export function signedAmount(value: unknown, lang: 'zh' | 'en' = 'zh'): string {
  const text = formatAmount(value, lang)
  return text && (value as number) > 0 ? `+${text}` : text
}

export function signedPercent(value: unknown): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return ''
  return `${value > 0 ? '+' : ''}${value.toFixed(2)}%`
}
