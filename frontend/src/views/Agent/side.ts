// What the assistant page's side pane shows: the current strategy, which backtest summary the
// statistics take and their metric cards, the exported statistics table, and the documents.
import type { AgentArtifact, AgentDoc, AgentScratch } from '../../bridge'
import { finiteOf, type Tr } from './brief'
import type { ChatItem } from './chat'
import { backtestSummaryOf, drawdownPct, mergeBatch, pct1, signedPct, stepKind, type SessionVersions, type Step } from './timeline'
import { type Json, isObject } from '../../json'

const assistantItems = (items: readonly ChatItem[]) => items.filter((i) => i.role === 'assistant')
const artifactsOf = (items: readonly ChatItem[]): AgentArtifact[] => assistantItems(items).flatMap((i) => (i.role === 'assistant' ? i.artifacts : []))
export const answerSteps = (items: readonly ChatItem[]): Step[][] => assistantItems(items).map((i) => (i.role === 'assistant' ? i.steps : []))

function lastArtifact(items: readonly ChatItem[], type: string): AgentArtifact | undefined {
  const list = artifactsOf(items)
  for (let i = list.length - 1; i >= 0; i--) if (list[i].type === type) return list[i]
  return undefined
}

// The scratch's document, else that of the last "sdl" artifact.
export function currentStrategy(scratch: AgentScratch, items: readonly ChatItem[]): Json | undefined {
  if (isObject(scratch.sdl)) return scratch.sdl
  const a = lastArtifact(items, 'sdl')
  if (!a || !isObject(a.data)) return undefined
  if (isObject(a.data.sdl)) return a.data.sdl
  return isObject(a.data.components) ? a.data : undefined
}

export interface StatsChoice {
  title: string
  summary?: Json
  screen?: Json
}

export function statsChoice(mode: string, sv: SessionVersions, scratch: AgentScratch, items: readonly ChatItem[], t: Tr): StatsChoice {
  const lastBacktest = isObject(scratch.last_backtest) ? scratch.last_backtest : undefined
  const v = sv.current
  if (mode === 'watch' || !v) {
    const art = lastArtifact(items, 'backtest')
    const summary = lastBacktest ?? (art && isObject(art.data) ? art.data : undefined)
    return { title: t('agent.stats'), summary, screen: summary ? undefined : isObject(scratch.last_screen) ? scratch.last_screen : undefined }
  }
  const steps = answerSteps(items).flat()
  const latestBacktest = [...steps].reverse().find((s) => stepKind(s) === 'backtest')
  if (v.backtestStep) {
    const summary = v.backtestStep === latestBacktest && lastBacktest ? lastBacktest : backtestSummaryOf(v.backtestStep)
    return { title: t('agent.statsOwn', { n: v.n }), summary }
  }
  // A grid's version carries its best trial; the scratch holds that trial's whole summary
  // until a later backtest replaces it.
  if (v.metrics && !v.inherited && v.step.artifact?.type === 'mining') {
    const top = isObject(v.step.artifact.data) && Array.isArray(v.step.artifact.data.top) ? v.step.artifact.data.top[0] : undefined
    const later = latestBacktest !== undefined && steps.indexOf(latestBacktest) > steps.indexOf(v.step)
    const summary = !later && lastBacktest ? lastBacktest : isObject(top) && isObject(top.summary) ? top.summary : undefined
    return { title: t('agent.statsOwn', { n: v.n }), summary }
  }
  const same = v.sameAs ? sv.versions.find((u) => u.n === v.sameAs) : undefined
  if (same?.backtestStep) {
    const summary = same.backtestStep === latestBacktest && lastBacktest ? lastBacktest : backtestSummaryOf(same.backtestStep)
    return { title: t('agent.statsSame', { n: v.n, m: same.n }), summary }
  }
  return { title: t('agent.statsNone', { n: v.n }) }
}

export interface MetricCard {
  label: string
  value: string
  note: string
  tone: string
}

interface SymbolResult {
  symbol: string
  ret?: number
  drawdown?: number
  trades: number
}

function results(s: Json): SymbolResult[] {
  const list = Array.isArray(s.results) ? s.results.filter(isObject) : []
  return list
    .filter((r) => !r.error)
    .map((r) => ({
      symbol: typeof r.symbol === 'string' ? r.symbol : '',
      ret: finiteOf(r.total_return_pct),
      drawdown: finiteOf(r.max_drawdown_pct),
      trades: finiteOf(r.trade_count) ?? 0,
    }))
}

const share = (list: SymbolResult[]) => (list.length ? (list.filter((r) => (r.ret ?? 0) > 0).length / list.length) * 100 : undefined)
const mean = (list: SymbolResult[]) => {
  const xs = list.map((r) => r.ret).filter((x): x is number => x !== undefined)
  return xs.length ? xs.reduce((a, b) => a + b, 0) / xs.length : undefined
}

export function metricCards(summary: Json, t: Tr): MetricCard[] {
  const s = mergeBatch(summary)
  const all = results(s)
  const traded = all.filter((r) => r.trades > 0)
  const sample = t('agent.noteSample')
  const win = finiteOf(s.traded_win_rate_pct) ?? finiteOf(s.win_rate_pct) ?? (traded.length ? share(traded) : share(all))
  const tradeSum = traded.reduce((a, r) => a + r.trades, 0)
  const tradeNote = traded.length ? t('agent.noteTrades', { n: tradeSum || traded.length }) : sample
  const avg = finiteOf(s.traded_avg_return_pct) ?? finiteOf(s.avg_return_pct) ?? (traded.length ? mean(traded) : mean(all))
  const success = finiteOf(s.success_count)
  const rets = all.filter((r) => r.ret !== undefined)
  const bestResult = rets.reduce<SymbolResult | undefined>((b, r) => (!b || r.ret! > b.ret! ? r : b), undefined)
  const best = finiteOf(s.best_return_pct) ?? bestResult?.ret
  const bestSymbol = (typeof s.best_symbol === 'string' && s.best_symbol) || bestResult?.symbol || ''
  const ddGiven = finiteOf(s.max_drawdown_pct)
  const dds = all.map((r) => r.drawdown).filter((x): x is number => x !== undefined).map(Math.abs)
  const dd = ddGiven !== undefined ? Math.abs(ddGiven) : dds.length ? Math.max(...dds) : undefined
  const toneOf = (v?: number) => (v === undefined || Math.abs(v) < 0.05 ? '' : v > 0 ? 'gain' : 'loss')
  return [
    { label: t('agent.cardWin'), value: pct1(win), note: tradeNote, tone: '' },
    { label: t('agent.cardAvg'), value: signedPct(avg), note: success !== undefined ? t('agent.noteSuccess', { n: success }) : sample, tone: toneOf(avg) },
    { label: t('agent.cardBest'), value: signedPct(best), note: bestSymbol || sample, tone: toneOf(best) },
    { label: t('agent.cardDrawdown'), value: drawdownPct(dd), note: t('agent.noteDeepest'), tone: '' },
  ]
}

export function resultRows(summary: Json): { symbol: string; ret: string; trades: string }[] {
  const s = mergeBatch(summary)
  const list = Array.isArray(s.results) ? s.results.filter(isObject) : []
  return list.slice(0, 8).map((r) => ({
    symbol: typeof r.symbol === 'string' ? r.symbol : '',
    ret: signedPct(finiteOf(r.total_return_pct)),
    trades: String(finiteOf(r.trade_count) ?? '—'),
  }))
}

export interface StatsTable {
  title: string
  sql: string
  columns: string[]
  rows: unknown[][]
  total: number
}

export function statsTable(scratch: AgentScratch, items: readonly ChatItem[], t: Tr): StatsTable | null {
  const fromScratch = isObject(scratch.exported_sql) ? scratch.exported_sql : undefined
  const hasTable = (o: Json | undefined) => !!o && ((Array.isArray(o.columns) && o.columns.length > 0) || (Array.isArray(o.rows) && o.rows.length > 0))
  const art = lastArtifact(items, 'stats')
  const o = hasTable(fromScratch) ? fromScratch : art && isObject(art.data) ? art.data : undefined
  if (!o || !hasTable(o)) return null
  const columns = Array.isArray(o.columns) ? o.columns.map(String) : []
  const rawRows = Array.isArray(o.rows) ? o.rows : []
  const rows = rawRows.map((r) => (Array.isArray(r) ? r : isObject(r) ? columns.map((c) => r[c]) : [r]))
  return {
    title: (typeof o.title === 'string' && o.title.trim()) || t('agent.queryResult'),
    sql: typeof o.sql === 'string' ? o.sql : '',
    columns,
    rows,
    total: finiteOf(o.row_count) ?? rows.length,
  }
}

export const TRADE_DATE_MARK = '{{trade_date}}'

// The scratch's documents and the turn's "doc" and "report" artifacts; the artifact wins for the same id.
export function documents(scratch: AgentScratch, items: readonly ChatItem[]): AgentDoc[] {
  const out = new Map<string, AgentDoc>()
  for (const d of scratch.docs ?? []) if (d && typeof d.id === 'string') out.set(d.id, d)
  for (const a of artifactsOf(items)) {
    if ((a.type !== 'doc' && (a.type as string) !== 'report') || !isObject(a.data)) continue
    const d = a.data
    const id = typeof d.id === 'string' && d.id ? d.id : a.id
    out.set(id, {
      id,
      title: typeof d.title === 'string' ? d.title : '',
      body_md: typeof d.body_md === 'string' ? d.body_md : typeof d.body === 'string' ? d.body : '',
      version: finiteOf(d.version) ?? 1,
    })
  }
  return [...out.values()]
}
