// The active conditions of a strategy's "universe" (a condition list of the symbol filter,
// objects {"field_id", "params"}): a condition counts only when it holds something, and for
// market 3 only the conditions the crypto listings can answer count.
import { jsonCopy } from './parameters'

export interface UniverseCondition {
  field_id: string
  params: Record<string, unknown>
}

const CRYPTO_FIELDS = new Set(['quote_currency', 'change_pct', 'price', 'volume', 'keyword'])
const LIST_FIELDS = new Set(['exchange', 'market_type', 'quote_currency'])
const RANGE_FIELDS = new Set(['change_pct', 'price', 'volume', 'total_market_cap', 'float_market_cap'])

const filled = (v: unknown) => v !== undefined && v !== null && String(v).trim() !== ''

function isActive(fieldId: string, params: Record<string, unknown>): boolean {
  if (fieldId === 'exclude_st') return params.enabled === true
  if (LIST_FIELDS.has(fieldId)) return Array.isArray(params.values) && params.values.length > 0
  if (RANGE_FIELDS.has(fieldId)) return filled(params.min) || filled(params.max)
  if (fieldId === 'list_date_before') return filled(params.before)
  if (fieldId === 'keyword') return filled(params.keyword) || filled(params.q)
  return Object.values(params).some((v) => (Array.isArray(v) ? v.length > 0 : typeof v === 'boolean' ? v : filled(v)))
}

// The active conditions of any condition list, as fresh copies.
export function activeConditions(list: unknown, marketId: number = 1): UniverseCondition[] {
  if (!Array.isArray(list)) return []
  const out: UniverseCondition[] = []
  for (const item of list) {
    if (!item || typeof item !== 'object') continue
    const o = item as Record<string, unknown>
    const fieldId = typeof o.field_id === 'string' ? o.field_id : ''
    const params = o.params && typeof o.params === 'object' && !Array.isArray(o.params) ? (o.params as Record<string, unknown>) : {}
    if (!fieldId || (marketId === 3 && !CRYPTO_FIELDS.has(fieldId)) || !isActive(fieldId, params)) continue
    out.push({ field_id: fieldId, params: jsonCopy(params) })
  }
  return out
}

// The active conditions of a document's "universe".
export function documentUniverse(doc: unknown, marketId: number = 1): UniverseCondition[] {
  const universe = doc && typeof doc === 'object' ? (doc as Record<string, unknown>).universe : undefined
  return activeConditions(universe, marketId)
}

export const sdlUniverse = { activeConditions, documentUniverse }
