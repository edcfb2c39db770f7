// The symbol filter's condition records as the URL-query text that job requests carry as
// "filter_query" and that the symbol-list route reads.

export interface FilterCondition {
  field_id?: string
  params?: { enabled?: boolean; values?: unknown[]; min?: unknown; max?: unknown; before?: unknown; [key: string]: unknown }
}

const LIST_KEYS = new Set(['exchange', 'market_type', 'quote_currency'])
const RANGE_KEYS: Record<string, [string, string]> = {
  change_pct: ['min_change_pct', 'max_change_pct'],
  price: ['min_price', 'max_price'],
  volume: ['min_volume', 'max_volume'],
  total_market_cap: ['min_total_mv', 'max_total_mv'],
  float_market_cap: ['min_circ_mv', 'max_circ_mv'],
}

const bound = (v: unknown): string | null => {
  if (v === null || v === undefined) return null
  const text = String(v).trim()
  return text === '' ? null : text
}

// A later condition of the same kind overwrites an earlier one; keys keep the order in which
// they were first set. "" for no effective condition.
export function encodeFilterQuery(conditions: readonly FilterCondition[] | null | undefined): string {
  const q = new URLSearchParams()
  for (const c of conditions ?? []) {
    const id = c?.field_id
    if (!id) continue
    const p = c.params ?? {}
    if (id === 'exclude_st') {
      if (p.enabled) q.set('exclude_st', '1')
    } else if (LIST_KEYS.has(id)) {
      const values = (Array.isArray(p.values) ? p.values : []).map((v) => String(v)).filter((v) => v !== '')
      if (values.length) q.set(id, values.join(','))
    } else if (RANGE_KEYS[id]) {
      const [minKey, maxKey] = RANGE_KEYS[id]
      const min = bound(p.min)
      const max = bound(p.max)
      if (min !== null) q.set(minKey, min)
      if (max !== null) q.set(maxKey, max)
    } else if (id === 'list_date_before') {
      const date = bound(p.before)
      if (date !== null) q.set('list_date_before', date)
    }
  }
  return q.toString()
}
