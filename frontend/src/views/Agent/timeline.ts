// The step timeline of an answer: what kind each tool step is, its card's headline and marks,
// repeated job queries merged into one card, the answer's summary line, and the strategy
// versions of a session with their comparison.
import type { AgentArtifact } from '../../bridge'
import { finiteOf, strategyBrief, type Tr } from './brief'
import { type Json, isObject } from '../../json'

export interface MineTrial {
  label: string
  avg_return_pct?: unknown
  error?: unknown
}

export interface StepProgress {
  kind?: string
  progress?: number
  message?: string
  done?: number
  total?: number
  labels?: string[]
  current?: string
  trials?: MineTrial[]
}

// A tool step as the page keeps it.
export interface Step {
  id?: string
  step?: number
  event: string
  name?: string
  intent?: string
  args?: Json | null
  status: string
  detail?: string
  latency_ms?: number
  cost?: number
  started_at?: number
  artifact?: AgentArtifact
  progress?: StepProgress
}

export type StepKind = 'running' | 'error' | 'canceled' | 'check' | 'mining' | 'strategy' | 'backtest' | 'screen' | 'stats' | 'doc' | 'generic'

export const TOOL_NAMES = [
  'translate_strategy', 'refine_strategy', 'validate_sdl', 'backtest', 'screen', 'get_quote', 'get_news', 'query_stats',
  'list_strategies', 'create_doc', 'edit_doc', 'get_strategy', 'propose_save_strategy', 'get_backtest_job', 'get_screening_job',
  'mine_strategies', 'search_knowledge', 'read_artifact', 'export_dataset', 'generate_report', 'read_doc',
]
const ARG_NAMES = [
  'symbols', 'boards', 'board', 'exchanges', 'exchange', 'exclude_st', 'start_date', 'end_date', 'timeframe', 'query', 'days',
  'limit', 'description', 'instruction', 'name', 'id', 'job_id', 'title', 'min_total_mv', 'max_total_mv', 'min_price', 'max_price',
]
const ARG_KEY: Record<string, string> = { boards: 'board', exchanges: 'exchange' }

export function toolLabel(name: string | undefined, t: Tr): string {
  if (!name) return t('ai.tools.empty')
  return TOOL_NAMES.includes(name) ? t(`ai.tools.${name}`) : name
}

export function argLabel(key: string, t: Tr): string {
  return ARG_NAMES.includes(key) ? t(`ai.run.arg.${ARG_KEY[key] ?? key}`) : key
}

// ---- Numbers ----
export const pct1 = (v: number | undefined) => (v === undefined ? '—' : `${v.toFixed(1)}%`)
export const signedPct = (v: number | undefined) => (v === undefined ? '—' : `${v > 0 ? '+' : ''}${v.toFixed(1)}%`)
export const drawdownPct = (v: number | undefined) => (v === undefined ? '—' : `-${Math.abs(v).toFixed(1)}%`)
// Gain or loss colour; none within ±0.05.
export const tone = (v: number | undefined) => (v === undefined || Math.abs(v) < 0.05 ? '' : v > 0 ? 'gain' : 'loss')

export function countText(n: number, locale: string): string {
  if (Math.abs(n) < 10000) return String(n)
  return new Intl.NumberFormat(locale === 'en' ? 'en' : 'zh-CN', { notation: 'compact', maximumFractionDigits: 1 }).format(n)
}

// ---- What a step carries ----
const STRATEGY_TOOLS = ['translate_strategy', 'refine_strategy', 'get_strategy', 'mine_strategies']
const failed = (s: Step) => s.status === 'error' || s.status === 'canceled'

export function strategyDocOf(step: Step): Json | undefined {
  if (failed(step) || !STRATEGY_TOOLS.includes(step.name ?? '')) return undefined
  const a = step.artifact
  const data = a?.data
  if (!a || !isObject(data)) return undefined
  if (a.type === 'sdl') {
    if (isObject(data.sdl)) return data.sdl
    if (isObject(data.components)) return data
  }
  if (a.type === 'mining') {
    const top = Array.isArray(data.top) ? data.top[0] : undefined
    if (isObject(top) && isObject(top.sdl)) return top.sdl
  }
  return undefined
}

export function mergeBatch(summary: Json): Json {
  return isObject(summary.batch_result) ? { ...summary, ...summary.batch_result } : summary
}

export function backtestSummaryOf(step: Step): Json | undefined {
  if (step.name !== 'backtest' && step.name !== 'get_backtest_job') return undefined
  if (step.artifact?.type !== 'backtest' || !isObject(step.artifact.data)) return undefined
  const s = mergeBatch(step.artifact.data)
  if (s.status !== undefined && s.status !== null && s.status !== 'done') return undefined
  return s
}

export function stepKind(step: Step): StepKind {
  if (step.status === 'running' || step.status === 'error' || step.status === 'canceled') return step.status
  if (step.name === 'validate_sdl') return 'check'
  const type = step.artifact?.type
  if (type === 'mining') return 'mining'
  if (strategyDocOf(step)) return 'strategy'
  if (backtestSummaryOf(step)) return 'backtest'
  if ((step.name === 'screen' || step.name === 'get_screening_job') && type === 'table') return 'screen'
  if (type === 'stats' || step.name === 'query_stats') return 'stats'
  if (type === 'doc') return 'doc'
  return 'generic'
}

export interface HistBucket {
  n: number
  lo?: number
  hi?: number
}

export interface BacktestMetrics {
  win?: number
  avg?: number
  drawdown?: number
  trades?: number
  symbols?: number
  sharpe?: number
  best?: number
  bestSymbol: string
  hist: HistBucket[]
  start: string
  end: string
  timeframe: string
  grade: string
}

const str = (v: unknown) => (typeof v === 'string' ? v.trim() : '')
const firstNum = (o: Json, ...keys: string[]) => {
  for (const k of keys) {
    const v = finiteOf(o[k])
    if (v !== undefined) return v
  }
  return undefined
}

export function backtestMetrics(summary: unknown): BacktestMetrics {
  const s = isObject(summary) ? mergeBatch(summary) : {}
  const dd = firstNum(s, 'max_drawdown_pct')
  const hist = Array.isArray(s.return_hist)
    ? s.return_hist.filter(isObject).map((b) => ({ n: finiteOf(b.n) ?? 0, lo: finiteOf(b.lo), hi: finiteOf(b.hi) }))
    : []
  return {
    win: firstNum(s, 'traded_win_rate_pct', 'win_rate_pct'),
    avg: firstNum(s, 'traded_avg_return_pct', 'avg_return_pct'),
    drawdown: dd === undefined ? undefined : Math.abs(dd),
    trades: firstNum(s, 'traded_trades'),
    symbols: firstNum(s, 'total_symbols', 'success_count'),
    sharpe: firstNum(s, 'traded_sharpe', 'sharpe'),
    best: firstNum(s, 'best_return_pct'),
    bestSymbol: str(s.best_symbol),
    hist,
    start: str(s.start_date),
    end: str(s.end_date),
    timeframe: str(s.timeframe),
    grade: isObject(s.reality_check) ? str(s.reality_check.grade) : '',
  }
}

export interface HistSegment {
  label: string
  n: number
  width: number // percent of all entries
  gain: boolean
}

export function histSegments(hist: readonly HistBucket[]): HistSegment[] {
  const total = hist.reduce((sum, b) => sum + (b.n > 0 ? b.n : 0), 0)
  if (total <= 0) return []
  return hist
    .filter((b) => b.n > 0)
    .map((b) => {
      const first = b.lo === undefined
      const last = b.hi === undefined
      const label = first ? `<${b.hi ?? 0}%` : last ? `≥${b.lo}%` : `${b.lo}~${b.hi}%`
      const gain = first ? false : last ? true : ((b.lo ?? 0) + (b.hi ?? 0)) / 2 >= 0
      return { label, n: b.n, width: (b.n / total) * 100, gain }
    })
}

const DAY_MS = 86400000
function dayOf(text: string): number | undefined {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text)
  if (!m) return undefined
  const ms = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]))
  return Number.isFinite(ms) ? ms : undefined
}

// Estimated daily bars of a backtest: symbols × trading days of its range; 0 when unknown.
export function estimatedBars(m: BacktestMetrics): number {
  if (m.timeframe && m.timeframe !== '1d') return 0
  const a = dayOf(m.start)
  const b = dayOf(m.end)
  if (a === undefined || b === undefined || b <= a || !m.symbols) return 0
  return m.symbols * Math.round(((b - a) / DAY_MS / 365) * 242)
}

// Job progress in percent: a fraction up to 1 is scaled.
export const jobPercent = (p: number) => Math.round(p <= 1 ? p * 100 : p)

// ---- Arguments ----
export function shownArgs(args: Json | null | undefined, t: Tr): { label: string; value: string }[] {
  if (!isObject(args)) return []
  const out: { label: string; value: string }[] = []
  for (const [k, v] of Object.entries(args)) {
    if (k === 'sql' || v === undefined || v === null || v === '') continue
    let value: string
    if (Array.isArray(v)) value = v.map((x) => (typeof x === 'object' ? JSON.stringify(x) : String(x))).join('、')
    else if (typeof v === 'boolean') value = v ? '✓' : '✗'
    else if (typeof v === 'object') value = JSON.stringify(v)
    else value = String(v)
    out.push({ label: argLabel(k, t), value })
  }
  return out
}

// ---- Mining ----
export const MINE_FAILED = -100000000

export interface MiningRow {
  label: string
  value?: number // absent for a failed trial
  bar: number // share of the largest absolute value, 0..1
}

function trialValue(e: Json): number | undefined {
  if (e.error !== undefined && e.error !== null && e.error !== '') return undefined
  const v = finiteOf(e.avg_return_pct)
  return v === undefined || v <= MINE_FAILED ? undefined : v
}

export function miningRows(entries: unknown, t: Tr): MiningRow[] {
  const list = Array.isArray(entries) ? entries.filter(isObject) : []
  const values = list.map(trialValue)
  const max = Math.max(0, ...values.map((v) => (v === undefined ? 0 : Math.abs(v))))
  return list.map((e, i) => ({
    label: str(e.label) || t('ai.run.paramSet'),
    value: values[i],
    bar: values[i] === undefined || max === 0 ? 0 : Math.abs(values[i]!) / max,
  }))
}

function miningEntries(data: Json): Json[] {
  const r = Array.isArray(data.ranking) && data.ranking.length ? data.ranking : Array.isArray(data.top) ? data.top : []
  return r.filter(isObject)
}

// ---- Headlines ----
export function headline(step: Step, kind: StepKind, t: Tr): string {
  const data = isObject(step.artifact?.data) ? (step.artifact!.data as Json) : {}
  switch (kind) {
    case 'running': {
      const p = step.progress
      if (p?.kind === 'mine' && (p.total ?? 0) > 0) {
        const total = p.total!
        const done = p.done ?? 0
        if (p.current) return t('ai.run.mineRunning', { d: Math.min(done + 1, total), n: total, cur: p.current })
        return t('ai.run.mineDone', { d: Math.min(done, total), n: total })
      }
      if (p && (p.progress ?? 0) > 0) return t('ai.run.jobProgress', { p: jobPercent(p.progress!) })
      return t('ai.run.running')
    }
    case 'error':
      return step.detail || t('ai.run.failed')
    case 'canceled':
      return step.detail || t('ai.run.canceled')
    case 'check':
      if (data.ok === false) return str(data.message) || t('ai.run.checkFailed')
      return t('ai.run.checkOk')
    case 'strategy': {
      const b = strategyBrief(strategyDocOf(step), t)
      return t('ai.run.strategyLine', { i: b?.indicators.length ?? 0, e: b?.entry.length ?? 0, x: b?.exit.length ?? 0 })
    }
    case 'backtest': {
      const m = backtestMetrics(backtestSummaryOf(step))
      return t('ai.run.backtestLine', { w: pct1(m.win), a: signedPct(m.avg), n: m.symbols ?? 0 })
    }
    case 'screen':
      return t('ai.run.screenLine', { s: finiteOf(data.scanned) ?? 0, h: finiteOf(data.hit_count) ?? 0 })
    case 'mining': {
      const entries = miningEntries(data)
      const n = finiteOf(data.count) ?? entries.length
      const first = entries.find((e) => trialValue(e) !== undefined)
      const best = first ? `${str(first.label) || t('ai.run.paramSet')} ${signedPct(trialValue(first))}` : '—'
      return t('ai.run.miningLine', { n, best })
    }
    case 'stats': {
      const rows = finiteOf(data.row_count)
      if (rows !== undefined) return t('ai.run.statsRows', { n: rows })
      if (str(data.sql) || str(step.args?.sql)) return t('ai.run.statsSql')
      return step.detail ?? ''
    }
    case 'doc':
      return str(data.title) || step.detail || ''
    default:
      return shownArgs(step.args, t)
        .map((a) => `${a.label}：${a.value}`)
        .join(' · ')
  }
}

// Milliseconds below a second, else seconds with one decimal.
export function latencyText(ms: number | undefined): string {
  if (ms === undefined || !Number.isFinite(ms)) return ''
  return ms < 1000 ? `${Math.round(ms)}ms` : `${(ms / 1000).toFixed(1)}s`
}

export function durationText(ms: number): string {
  const secs = Math.round(ms / 1000)
  return secs >= 60 ? `${Math.floor(secs / 60)}m${secs % 60}s` : `${secs}s`
}

// ---- Cards of one answer ----
export interface Card {
  step: Step
  repeat: number
  index: number
}

const JOB_QUERIES = ['get_backtest_job', 'get_screening_job']

export function timelineCards(steps: readonly Step[]): Card[] {
  const cards: Card[] = []
  steps.forEach((step, index) => {
    if (step.event && step.event !== 'tool') return
    const last = cards[cards.length - 1]
    if (last && JOB_QUERIES.includes(step.name ?? '') && last.step.name === step.name) {
      last.step = step
      last.repeat++
      last.index = index
      return
    }
    cards.push({ step, repeat: 1, index })
  })
  return cards
}

export function summaryLine(steps: readonly Step[], cards: readonly Card[], made: number, live: boolean, t: Tr, locale: string): string {
  let backtests = 0
  let symbols = 0
  let bars = 0
  let screens = 0
  let scanned = 0
  let hits = 0
  let combos = 0
  for (const c of cards) {
    const kind = stepKind(c.step)
    const data = isObject(c.step.artifact?.data) ? (c.step.artifact!.data as Json) : {}
    if (kind === 'backtest') {
      const m = backtestMetrics(backtestSummaryOf(c.step))
      backtests++
      symbols += m.symbols ?? 0
      bars += estimatedBars(m)
    } else if (kind === 'screen') {
      screens++
      scanned += finiteOf(data.scanned) ?? 0
      hits += finiteOf(data.hit_count) ?? 0
    } else if (kind === 'mining') {
      combos += finiteOf(data.count) ?? 0
    }
  }
  if (cards.length < 2 && !backtests && !made) return ''
  const n = (v: number) => countText(v, locale)
  const items = [t('ai.run.sumSteps', { n: cards.length })]
  if (made) items.push(t('ai.run.sumVersions', { n: made }))
  if (backtests) items.push(bars ? t('ai.run.sumBacktestBars', { n: backtests, s: n(symbols), b: n(bars) }) : t('ai.run.sumBacktest', { n: backtests, s: n(symbols) }))
  if (screens) items.push(t('ai.run.sumScreen', { s: n(scanned), h: n(hits) }))
  if (combos) items.push(t('ai.run.sumCombos', { n: n(combos) }))
  if (!live) {
    const timed = steps.filter((s) => finiteOf(s.started_at) !== undefined)
    let ms = 0
    if (timed.length) {
      const start = Math.min(...timed.map((s) => s.started_at!))
      const end = Math.max(...timed.map((s) => s.started_at! + (s.latency_ms ?? 0)))
      ms = end - start
    } else ms = steps.reduce((sum, s) => sum + (s.latency_ms ?? 0), 0)
    if (ms > 0) items.push(t('ai.run.sumTime', { t: durationText(ms) }))
  }
  const cost = Math.round(steps.reduce((sum, s) => sum + (finiteOf(s.cost) ?? 0), 0) * 10) / 10
  if (cost > 0) items.push(t('ai.run.sumCost', { n: cost }))
  return items.join(' · ')
}

// ---- Versions of a session ----
export interface StrategyVersion {
  n: number
  step: Step
  tool: string
  intent: string
  doc: Json
  key: string
  prevDoc?: Json
  metrics?: BacktestMetrics
  backtestStep?: Step
  sameAs?: number
  inherited: boolean
}

const KEY_DROPPED = ['name', 'strategy_name', 'description', 'id', 'version', 'created_at', 'updated_at']

function canonical(v: unknown): unknown {
  if (Array.isArray(v)) return v.map(canonical)
  if (!isObject(v)) return v
  const out: Json = {}
  for (const k of Object.keys(v).sort()) {
    if (v[k] === undefined || v[k] === null) continue
    out[k] = canonical(v[k])
  }
  return out
}

export function strategyKey(doc: unknown): string {
  if (!isObject(doc)) return ''
  const top: Json = {}
  for (const [k, v] of Object.entries(doc)) if (!KEY_DROPPED.includes(k)) top[k] = v
  return JSON.stringify(canonical(top))
}

export interface SessionVersions {
  versions: StrategyVersion[]
  byStep: Map<Step, StrategyVersion>
  byBacktest: Map<Step, StrategyVersion>
  current?: StrategyVersion
}

export function sessionVersions(answers: readonly (readonly Step[])[], currentDoc: unknown): SessionVersions {
  const versions: StrategyVersion[] = []
  const byStep = new Map<Step, StrategyVersion>()
  const byBacktest = new Map<Step, StrategyVersion>()
  for (const steps of answers) {
    for (const step of steps) {
      if (step.event && step.event !== 'tool') continue
      const kind = stepKind(step)
      if (kind === 'strategy' || (kind === 'mining' && strategyDocOf(step))) {
        const doc = strategyDocOf(step)!
        const prev = versions[versions.length - 1]
        const v: StrategyVersion = {
          n: versions.length + 1, step, tool: step.name ?? '', intent: step.intent ?? '', doc, key: strategyKey(doc), prevDoc: prev?.doc, inherited: false,
        }
        if (kind === 'mining') {
          const data = step.artifact!.data as Json
          const top = Array.isArray(data.top) && isObject(data.top[0]) ? data.top[0] : undefined
          if (top && isObject(top.summary)) v.metrics = backtestMetrics(top.summary)
        }
        versions.push(v)
        byStep.set(step, v)
      } else if (kind === 'backtest') {
        const latest = versions[versions.length - 1]
        if (!latest) continue
        latest.metrics = backtestMetrics(backtestSummaryOf(step))
        if (!latest.backtestStep) {
          latest.backtestStep = step
          byBacktest.set(step, latest)
        }
      }
    }
  }
  for (const v of versions) {
    const same = versions.find((u) => u.n < v.n && u.key === v.key)
    if (!same) continue
    v.sameAs = same.n
    if (!v.metrics && same.metrics) {
      v.metrics = same.metrics
      v.inherited = true
    }
  }
  const key = strategyKey(currentDoc)
  const current = [...versions].reverse().find((v) => key && v.key === key) ?? versions[versions.length - 1]
  return { versions, byStep, byBacktest, current }
}

export interface CompareRow {
  n: number
  crown: boolean
  current: boolean
  sameAs?: number
  note: string
  win: string
  avg: string
  drawdown: string
  avgTone: string
  inherited: boolean
}

export function compareRows(sv: SessionVersions, t: Tr): CompareRow[] {
  const own = sv.versions.filter((v) => v.metrics && !v.inherited && v.metrics.avg !== undefined)
  const best = own.reduce<StrategyVersion | undefined>((b, v) => (!b || v.metrics!.avg! > b.metrics!.avg! ? v : b), undefined)
  return sv.versions.map((v) => ({
    n: v.n,
    crown: v === best,
    current: v === sv.current,
    sameAs: v.sameAs,
    note: v.intent || toolLabel(v.tool, t),
    win: pct1(v.metrics?.win),
    avg: signedPct(v.metrics?.avg),
    drawdown: drawdownPct(v.metrics?.drawdown),
    avgTone: tone(v.metrics?.avg),
    inherited: v.inherited,
  }))
}

export const showCompare = (sv: SessionVersions) => sv.versions.length >= 2 && sv.versions.some((v) => v.metrics)
