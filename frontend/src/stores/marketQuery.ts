// Read-only market SQL on the remote engine service, answered as rows keyed by column name,
// and the quoting rules the stores use to inline symbol lists into a statement.
import { engineApi } from '../api/engine'

export type Row = Record<string, unknown>

interface QueryReply {
  columns?: unknown[]
  rows?: unknown[]
}

// The rows of a "main" statement; rows that are objects already are kept as they are.
export async function queryRows(sql: string, limit: number): Promise<Row[]> {
  const reply = await engineApi.queryMarket<QueryReply>({ db: 'main', sql, limit })
  const columns = Array.isArray(reply?.columns) ? reply.columns.map(String) : []
  const rows = Array.isArray(reply?.rows) ? reply.rows : []
  return rows.map((r) => {
    if (Array.isArray(r)) return Object.fromEntries(columns.map((c, i) => [c, r[i]]))
    return r && typeof r === 'object' ? (r as Row) : {}
  })
}

// Distinct non-empty symbols as a quoted SQL list; quotes inside are doubled, or removed
// where a statement asks for that.
export function sqlList(symbols: readonly string[], quotes: 'double' | 'remove' = 'double'): string {
  const seen = new Set<string>()
  for (const s of symbols) {
    const t = typeof s === 'string' ? s.trim() : ''
    if (t) seen.add(quotes === 'double' ? t.replace(/'/g, "''") : t.replace(/'/g, ''))
  }
  return [...seen].filter(Boolean).map((s) => `'${s}'`).join(', ')
}

export const num = (v: unknown): number => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN
  return Number.isFinite(n) ? n : 0
}

export const str = (v: unknown): string => (typeof v === 'string' ? v : v == null ? '' : String(v))
