// The signal centre's inbox: which digest hits are listed for a range, their order, kinds,
// phases, reasons and prices, and the header line above them.
import { formatDateLabel, formatShortDate, inDateRange, normalizeDateKey } from '../../stores/dates'
import type { HoldingsStore } from '../../stores/holdings'
import { formatPricePair } from '../../stores/numbers'
import { addMultipleText, canAdd, hitPhase, targetAddLevel, type HitPhase } from '../../stores/signals'
import type { DigestEntry, DigestHit } from '../../stores/strategySubscribe'

export type InboxRange = 'latest' | 'week' | 'month'
export type RowKind = 'entry' | 'add' | 'exit' | 'held'
type Translate = (key: string, params?: Record<string, unknown>) => string

export interface InboxRow {
  id: number
  taskId: string
  strategyId: number
  symbol: string
  name: string
  code: string
  strategy: string
  kind: RowKind
  phase: Exclude<HitPhase, 'applied'>
  addLevel: number
  dateKey: string
  hitDate: string
  triggerText: string
  lastText: string
  changeText: string
  change: number | null
  rawTrigger?: number
  adjTrigger?: number
  rawLast?: number
  actionable: boolean
  reason: string
  hit: DigestHit
}

export interface InboxInput {
  digest: readonly DigestEntry[]
  range: InboxRange
  latestDate: string
  names: ReadonlyMap<string, string>
  strategyNames: ReadonlyMap<number, string>
  holdings: Pick<HoldingsStore, 'isOpen' | 'holdingOf' | 'factorOf' | 'quoteOf'>
}

const PHASE_ORDER: Record<string, number> = { preview: 0, confirmed: 1, expired: 2 }

export const codeOf = (symbol: string) => {
  const dot = symbol.lastIndexOf('.')
  return dot > 0 ? symbol.slice(0, dot) : symbol
}

const positive = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : undefined)

function kindOf(hit: DigestHit, held: boolean): RowKind {
  if (hit.signal === 'add') return 'add'
  if (hit.signal === 'exit') return 'exit'
  return held ? 'held' : 'entry'
}

function reasonOf(t: Translate, hit: DigestHit, kind: RowKind, phase: HitPhase, rawTrigger?: number): string {
  if (kind === 'add') {
    if (phase === 'preview') return t('signalCenter.reasonAddPreview')
    if (phase === 'expired') return t('signalCenter.reasonAddExpired')
    const n = targetAddLevel(hit)
    const x = hit.indicator_values?.add_mult
    return positive(x) ? t('signalCenter.reasonAddMult', { n, x: addMultipleText({ indicator_values: { add_mult: x } }) }) : t('signalCenter.reasonAdd', { n })
  }
  if (phase === 'preview') return t('signalCenter.reasonPreview', { price: (rawTrigger ?? hit.price).toFixed(2) })
  if (phase === 'expired') return t('signalCenter.reasonExpired')
  return t('signalCenter.reasonConfirmed')
}

// Whether a hit is listed in the range: in range "latest" only what the user can still act on.
function listed(hit: DigestHit, input: InboxInput): boolean {
  if (!inDateRange(hit.time, input.range, input.latestDate)) return false
  if (hitPhase(hit) === 'applied') return false
  if (input.range !== 'latest') return true
  if (hit.signal === 'exit') return input.holdings.isOpen(hit.task_id, hit.symbol)
  if (hit.signal === 'add') return canAdd(input.holdings.holdingOf(hit.task_id, hit.symbol), hit)
  return true
}

export function buildInboxRows(input: InboxInput, t: Translate): InboxRow[] {
  const rows: InboxRow[] = []
  for (const entry of input.digest) {
    const strategy = entry.name || input.strategyNames.get(entry.strategyId) || ''
    for (const hit of entry.hits) {
      if (!listed(hit, input)) continue
      const taskId = hit.task_id || entry.taskId
      const phase = hitPhase(hit) as InboxRow['phase']
      const kind = kindOf(hit, input.holdings.isOpen(taskId, hit.symbol))
      const dateKey = normalizeDateKey(hit.time)
      const adjTrigger = positive(hit.price)
      const factor = input.holdings.factorOf(hit.symbol, dateKey)
      const rawTrigger = adjTrigger !== undefined && factor > 0 ? adjTrigger / factor : adjTrigger
      const quote = input.holdings.quoteOf(hit.symbol)
      const rawLast = positive(quote?.close)
      const change = rawLast !== undefined && rawTrigger !== undefined ? ((rawLast - rawTrigger) / rawTrigger) * 100 : null
      rows.push({
        id: hit.id,
        taskId,
        strategyId: entry.strategyId,
        symbol: hit.symbol,
        name: input.names.get(hit.symbol) || quote?.name || codeOf(hit.symbol),
        code: codeOf(hit.symbol),
        strategy,
        kind,
        phase,
        addLevel: positive(hit.indicator_values?.add_level) ?? 0,
        dateKey,
        hitDate: formatShortDate(dateKey),
        triggerText: formatPricePair(rawTrigger, adjTrigger),
        lastText: formatPricePair(rawLast ?? quote?.adj_close, quote?.adj_close),
        changeText: change === null ? '—' : `${change > 0 ? '+' : ''}${change.toFixed(1)}%`,
        change,
        rawTrigger,
        adjTrigger,
        rawLast,
        actionable: input.range === 'latest' && phase === 'confirmed',
        reason: reasonOf(t, hit, kind, phase, rawTrigger),
        hit,
      })
    }
  }
  const newestFirst = input.range !== 'latest'
  return rows.sort(
    (a, b) =>
      (newestFirst ? b.dateKey.localeCompare(a.dateKey) : 0) ||
      PHASE_ORDER[a.phase] - PHASE_ORDER[b.phase] ||
      a.symbol.localeCompare(b.symbol),
  )
}

export function inboxMeta(t: Translate, range: InboxRange, rows: readonly InboxRow[], watched: number, latestDate: string, lang = 'zh'): string {
  if (range !== 'latest') return t('signalCenter.metaRange', { n: watched, m: rows.length })
  const date = formatDateLabel(latestDate, lang)
  const previews = rows.filter((r) => r.phase === 'preview').length
  if (!previews) return t('signalCenter.metaLatest', { n: watched, date, m: rows.length })
  return t('signalCenter.metaLatestPreview', { n: watched, date, c: rows.filter((r) => r.phase === 'confirmed').length, p: previews })
}
