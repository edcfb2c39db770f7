// The home view's readings of the stores: the watched-strategy rows, the hit rows of the latest
// bar with the action each offers, the hero, banner and assistant texts, and the frequency label.
import { cardSignedPercent, displayMeta, displayStats } from '../../examples/display'
import type { Strategy } from '../../sdl/strategyStore'
import type { MonitorTaskView } from '../../bridge'
import { normalizeDateKey } from '../../stores/dates'
import type { HoldingsStore } from '../../stores/holdings'
import { formatPricePair } from '../../stores/numbers'
import { canAdd, hitPhase } from '../../stores/signals'
import type { DigestEntry, DigestHit } from '../../stores/strategySubscribe'
import { isObject, type Json } from '../../json'

export type Translate = (key: string, params?: Record<string, unknown>) => string

const positive = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : undefined)
const text = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '')

export const codeOf = (symbol: string): string => {
  const dot = symbol.lastIndexOf('.')
  return dot > 0 ? symbol.slice(0, dot) : symbol
}

// ---- Watched strategies ----------------------------------------------------------------------

export interface WatchedRow {
  strategyId: number
  taskId: string
  name: string
  titleKey: string
  trades: number | null
  winRate: string
  annualReturn: string
  range: string
  bestTrade: Json | undefined
  runCount: number
}

// "2024-01-05" -> "2024-01"; a compact "20240105" reads the same.
function yearMonth(v: unknown): string {
  const s = text(v).trim()
  const m = /^(\d{4})-?(\d{2})/.exec(s)
  return m ? `${m[1]}-${m[2]}` : ''
}

export function testRange(best: Json | undefined): string {
  const from = yearMonth(best?.start_date)
  const to = yearMonth(best?.end_date)
  return from && to ? `${from} ~ ${to}` : from || to || '—'
}

export function winRateText(v: unknown): string {
  return typeof v === 'number' && Number.isFinite(v) ? `${Math.round(v)}%` : '—'
}

// The local strategies the market's tasks name, in task order, each once.
export function watchedRows(tasks: readonly MonitorTaskView[], strategies: readonly Strategy[]): WatchedRow[] {
  const byId = new Map(strategies.map((s) => [s.id, s]))
  const seen = new Set<number>()
  const rows: WatchedRow[] = []
  for (const task of tasks) {
    const s = byId.get(task.strategy_id)
    if (!s || seen.has(s.id)) continue
    seen.add(s.id)
    const stats = displayStats(s)
    const best = isObject(s.bestTrade) ? s.bestTrade : undefined
    const key = displayMeta(s)?.titleKey
    rows.push({
      strategyId: s.id,
      taskId: task.id,
      name: s.name,
      titleKey: typeof key === 'string' ? key : '',
      trades: positive(best?.trades) ?? null,
      winRate: winRateText(stats?.winRate),
      annualReturn: cardSignedPercent(stats?.annualReturn),
      range: testRange(best),
      bestTrade: best,
      runCount: Number(task.run_count) || 0,
    })
  }
  return rows
}

// "{n} 个 · {freq}": intraday when the first task scans at most every 15 minutes.
export function frequencyLabel(t: Translate, watched: number, tasks: readonly Pick<MonitorTaskView, 'interval_sec'>[]): string {
  const sec = Number(tasks[0]?.interval_sec) || 0
  const freq = sec > 0 && sec <= 900 ? t('home.freqIntraday') : t('home.freqClose')
  return t('home.freqLabel', { n: watched, freq })
}

// ---- Hits ------------------------------------------------------------------------------------

export type HitAction = 'wait' | 'add' | 'buy' | 'held' | 'sell' | 'favorite' | 'none'
export type RowPhase = 'preview' | 'confirmed' | 'expired'

export interface HitRow {
  id: number
  taskId: string
  strategyId: number
  strategy: string
  signal: string
  name: string
  code: string
  symbol: string
  industry: string
  priceText: string
  phase: RowPhase
  dateKey: string
  addLevel: number
  rawPrice?: number
  adjPrice?: number
  held: boolean
  action: HitAction
  hit: DigestHit
}

export interface HitInput {
  digest: readonly DigestEntry[]
  watched: readonly WatchedRow[]
  latestDate: string
  names: ReadonlyMap<string, string>
  industries?: ReadonlyMap<string, string>
  holdings: Pick<HoldingsStore, 'isOpen' | 'holdingOf' | 'factorOf'>
}

const PHASE_ORDER: Record<RowPhase, number> = { preview: 0, confirmed: 1, expired: 2 }

function actionOf(signal: string, phase: RowPhase, held: boolean): HitAction {
  if (phase === 'preview') return 'wait'
  if (phase === 'expired') return 'none'
  if (signal === 'add' && held) return 'add'
  if (signal === 'exit' && held) return 'sell'
  if (held) return 'held'
  if (signal === 'entry') return 'buy'
  return 'favorite'
}

// The hits of the latest bar date for the watched strategies: an exit only on a held symbol,
// an add only where the holding can still take it; by phase, then symbol.
export function buildHitRows(input: HitInput): HitRow[] {
  const latest = normalizeDateKey(input.latestDate)
  if (!latest) return []
  const watched = new Map(input.watched.map((w) => [w.strategyId, w]))
  const rows: HitRow[] = []
  for (const entry of input.digest) {
    const w = watched.get(entry.strategyId)
    if (!w) continue
    for (const hit of entry.hits) {
      const dateKey = normalizeDateKey(hit.time)
      if (dateKey !== latest) continue
      const taskId = hit.task_id || entry.taskId
      const held = input.holdings.isOpen(taskId, hit.symbol)
      if (hit.signal === 'exit' && !held) continue
      if (hit.signal === 'add' && !canAdd(input.holdings.holdingOf(taskId, hit.symbol), hit)) continue
      const p = hitPhase(hit)
      // An applied entry is a bought one: it reads as confirmed and shows the holding.
      const phase: RowPhase = p === 'applied' ? 'confirmed' : p
      const adjPrice = positive(hit.price)
      const factor = input.holdings.factorOf(hit.symbol, dateKey)
      const rawPrice = adjPrice !== undefined && factor > 0 ? adjPrice / factor : adjPrice
      rows.push({
        id: hit.id,
        taskId,
        strategyId: entry.strategyId,
        strategy: w.name || entry.name,
        signal: hit.signal,
        name: input.names.get(hit.symbol) || codeOf(hit.symbol),
        code: codeOf(hit.symbol),
        symbol: hit.symbol,
        industry: input.industries?.get(hit.symbol) ?? '',
        priceText: formatPricePair(rawPrice, adjPrice),
        phase,
        dateKey,
        addLevel: positive(hit.indicator_values?.add_level) ?? 0,
        rawPrice,
        adjPrice,
        held,
        action: actionOf(hit.signal, phase, held),
        hit,
      })
    }
  }
  return rows.sort((a, b) => PHASE_ORDER[a.phase] - PHASE_ORDER[b.phase] || a.symbol.localeCompare(b.symbol))
}

// ---- Hero, banner and the assistant's prompt --------------------------------------------------

const live = (r: HitRow) => r.phase !== 'expired'
const pendingEntry = (r: HitRow) => r.signal === 'entry' && live(r) && !r.held
const liveExit = (r: HitRow) => r.signal === 'exit' && live(r)

// Strategy names with their count of pending entries, in the order of the watched rows.
function entriesByStrategy(rows: readonly HitRow[], watched: readonly WatchedRow[]): { name: string; n: number }[] {
  const counts = new Map<number, number>()
  for (const r of rows) if (pendingEntry(r)) counts.set(r.strategyId, (counts.get(r.strategyId) ?? 0) + 1)
  return watched.filter((w) => counts.has(w.strategyId)).map((w) => ({ name: w.name, n: counts.get(w.strategyId) ?? 0 }))
}

export interface Hero {
  meta: string
  title: string
  lead: string
  panelCaption: string
  panelWinRate: string
  panelAnnual: string
}

export function heroTexts(t: Translate, rows: readonly HitRow[], watched: readonly WatchedRow[]): Hero {
  const m = rows.filter(live).length
  const entries = rows.filter(pendingEntry).length
  const exits = rows.filter(liveExit).length
  const parts = entriesByStrategy(rows, watched)
  let lead: string
  if (parts.length) {
    lead = parts.map((p) => t('home.leadPart', { name: p.name, n: p.n })).join('、')
    if (exits) lead += t('home.leadExitsTail', { x: exits })
  } else {
    lead = exits ? t('home.leadExitsOnly', { x: exits }) : t('home.leadNone')
  }
  const first = watched[0]
  return {
    meta: t('home.heroMeta', { n: watched.length, m }),
    title: entries ? t('home.heroTitle', { n: entries }) : t('home.heroTitleNone'),
    lead,
    panelCaption: first ? t('home.panelCaption', { name: first.name }) : '',
    panelWinRate: first?.winRate ?? '—',
    panelAnnual: first?.annualReturn ?? '—',
  }
}

const pad = (n: number) => String(n).padStart(2, '0')

export interface Banner {
  title: string
  count: string
  detail: string
}

// Shown only when hits that are not expired exist. With hits from more than one strategy the
// detail names each strategy's count; otherwise it splits buys and exits.
export function bannerTexts(t: Translate, rows: readonly HitRow[], watched: readonly WatchedRow[], now: Date = new Date()): Banner | null {
  const m = rows.filter(live).length
  if (!m) return null
  const parts = entriesByStrategy(rows, watched)
  const exits = rows.filter(liveExit).length
  const detail =
    parts.length > 1
      ? t('home.bannerParts', { parts: parts.map((p) => `${p.name}×${p.n}`).join(' · '), x: exits })
      : t('home.bannerSplit', { e: rows.filter(pendingEntry).length, x: exits })
  return {
    title: t('home.bannerTitle', { time: `${pad(now.getHours())}:${pad(now.getMinutes())}` }),
    count: t('home.bannerCount', { m }),
    detail,
  }
}

// The entry hits that are not expired, each as its name with its strategy in full-width
// parentheses; empty when there is none (the button is hidden).
export function agentPrompt(t: Translate, rows: readonly HitRow[]): string {
  const list = rows.filter((r) => r.signal === 'entry' && live(r)).map((r) => `${r.name}（${r.strategy}）`)
  return list.length ? t('home.agentPrompt', { list: list.join('、') }) : ''
}

// ---- Watchlist -------------------------------------------------------------------------------

export interface FavoriteEntry {
  symbol: string
  name: string
}

// Added symbols go first, in the order given; symbols already listed keep their place.
export function prependFavorites(current: readonly FavoriteEntry[], items: readonly FavoriteEntry[]): { list: FavoriteEntry[]; added: number } {
  const have = new Set(current.map((f) => f.symbol))
  const fresh: FavoriteEntry[] = []
  for (const it of items) {
    const symbol = it.symbol.trim()
    if (!symbol || have.has(symbol)) continue
    have.add(symbol)
    fresh.push({ symbol, name: it.name })
  }
  return { list: [...fresh, ...current], added: fresh.length }
}
