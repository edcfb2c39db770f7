// The readable summary of an editor-form strategy document (the strategy card of the step
// timeline and the side pane), and its changes against the previous version.
import { readMarketTrend } from '../../sdl/marketTrend'
import { parametersObject } from '../../sdl/parameters'
import { documentUniverse } from '../../sdl/universe'
import { isObject, type Json } from '../../json'

export type Tr = (key: string, named?: Record<string, unknown>) => string

const list = (v: unknown): Json[] => (Array.isArray(v) ? v.filter(isObject) : [])
const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : typeof v === 'number' && Number.isFinite(v) ? String(v) : '')

export function finiteOf(v: unknown): number | undefined {
  if (typeof v === 'number') return Number.isFinite(v) ? v : undefined
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v)
    return Number.isFinite(n) ? n : undefined
  }
  return undefined
}

// Whole numbers as integers, others rounded to two decimals.
export function numText(v: number): string {
  return Number.isInteger(v) ? String(v) : String(Math.round(v * 100) / 100)
}

// Sizes of 1 or less are fractions.
const percentOf = (v: number) => numText(Math.abs(v) <= 1 ? v * 100 : v)

const PARAM_ORDER = [
  'period', 'fast_period', 'slow_period', 'signal_period', 'k_period', 'd_period', 'std_dev', 'multiplier',
  'short_period', 'long_period', 'rsi_period', 'stoch_period', 'period1', 'period2', 'period3',
]
const PRICE_FIELDS = ['close', 'open', 'high', 'low', 'volume', 'amount', 'turnover_rate', 'change_pct']
const SCOPE_FIELDS = ['price', 'total_market_cap', 'float_market_cap', 'keyword', 'exchange', 'market_type', 'quote_currency', 'exclude_st', 'list_date_before']

export interface BriefItem {
  group: 'indicator' | 'entry' | 'exit' | 'position' | 'scope'
  key: string
  text: string
}

export interface StrategyBriefView {
  name: string
  indicators: string[]
  entry: string[]
  exit: string[]
  position: string[]
  scope: string[]
  items: BriefItem[]
}

function indicatorChip(ind: Json): string {
  const label = (text(ind.type) || text(ind.name) || text(ind.id) || '?').toUpperCase()
  const params = parametersObject(ind.parameters)
  const values = PARAM_ORDER.filter((k) => finiteOf(params[k]) !== undefined).map((k) => numText(finiteOf(params[k])!))
  return values.length ? `${label}(${values.join(',')})` : label
}

function operand(v: unknown, chips: Map<string, string>, t: Tr): string {
  if (typeof v === 'number' && Number.isFinite(v)) return numText(v)
  const s = text(v)
  if (!s) return '?'
  const prefixed = /^(?:value|const):\s*(-?\d+(?:\.\d+)?)$/i.exec(s)
  if (prefixed) return numText(Number(prefixed[1]))
  if (/^-?\d+(?:\.\d+)?$/.test(s)) return numText(Number(s))
  const dot = s.indexOf('.')
  if (dot > 0 && chips.has(s.slice(0, dot))) return `${chips.get(s.slice(0, dot))}.${s.slice(dot + 1)}`
  if (chips.has(s)) return chips.get(s)!
  const lower = s.toLowerCase()
  if (PRICE_FIELDS.includes(lower)) return t(`ai.brief.field.${lower}`)
  return s
}

function firstOf(p: Json, keys: string[]): unknown {
  for (const k of keys) if (p[k] !== undefined && p[k] !== null && p[k] !== '') return p[k]
  return undefined
}

function ruleText(cond: Json, chips: Map<string, string>, t: Tr): string {
  const p = parametersObject(cond.parameters)
  const type = text(cond.type).toLowerCase()
  const op = (k: string[]) => operand(firstOf(p, k), chips, t)
  switch (type) {
    case 'cross_over':
    case 'crossover':
      return t('ai.brief.crossOver', { a: op(['fast_line']), b: op(['slow_line']) })
    case 'cross_under':
    case 'crossunder':
      return t('ai.brief.crossUnder', { a: op(['fast_line']), b: op(['slow_line']) })
    case 'compare': {
      const sign = text(firstOf(p, ['op', 'operator'])) || '>'
      let right = op(['right', 'right_operand', 'right_id', 'right_val'])
      const m = finiteOf(p.right_multiplier)
      if (m !== undefined && m > 0 && m !== 1) right += ` × ${numText(m)}`
      return `${op(['left', 'left_operand', 'left_id'])} ${sign} ${right}`
    }
    case 'in_range': {
      const a = op(['indicator', 'left', 'source', 'operand'])
      const mode = text(p.mode).toLowerCase()
      if (mode === 'between') return t('ai.brief.between', { a, lo: op(['min', 'lower', 'low']), hi: op(['max', 'upper', 'high']) })
      if (mode === 'above') return t('ai.brief.above', { a, v: op(['value', 'threshold', 'min']) })
      return t('ai.brief.below', { a, v: op(['value', 'threshold', 'max']) })
    }
    case 'rising': {
      const a = op(['indicator', 'source', 'left', 'operand'])
      const n = numText(finiteOf(p.lookback) ?? 5)
      return text(p.direction).toLowerCase() === 'down' ? t('ai.brief.falling', { a, n }) : t('ai.brief.rising', { a, n })
    }
  }
  return ''
}

function conditionText(cond: Json, chips: Map<string, string>, t: Tr): string {
  const name = text(cond.name) || text(cond.id)
  const rule = ruleText(cond, chips, t)
  return rule && rule !== name ? (name ? `${name}（${rule}）` : rule) : name || rule
}

const LOGIC_KINDS: Record<string, 'and' | 'or' | 'not' | 'sequence'> = {
  and: 'and', logic_and: 'and', or: 'or', logic_or: 'or', not: 'not', logic_not: 'not', sequence: 'sequence', logic_sequence: 'sequence',
}

interface Lookup {
  conditions: Map<string, Json>
  logics: Map<string, Json>
  chips: Map<string, string>
}

function refText(id: string, look: Lookup, t: Tr, depth: number): string {
  const cond = look.conditions.get(id)
  if (cond) return conditionText(cond, look.chips, t)
  const logic = look.logics.get(id)
  if (!logic) return id
  if (depth >= 4) return text(logic.name) || id
  const kind = LOGIC_KINDS[text(logic.type).toLowerCase()] ?? 'and'
  const p = parametersObject(logic.parameters)
  const ids = (v: unknown): string[] => (Array.isArray(v) ? v.map((x) => (isObject(x) ? text(x.id) || text(x.condition) : text(x))).filter(Boolean) : [])
  let inputs = ids(p.input_conditions ?? logic.input_conditions)
  if (!inputs.length) inputs = ids(p.inputs ?? logic.inputs)
  if (kind === 'sequence') {
    const stages = Array.isArray(p.stages) ? p.stages : Array.isArray(logic.stages) ? logic.stages : []
    const staged = stages.flatMap((s) => (isObject(s) ? [text(s.condition) || text(s.condition_id) || text(s.id)] : [text(s)])).filter(Boolean)
    if (staged.length) inputs = staged
  }
  const parts = inputs.map((i) => refText(i, look, t, depth + 1))
  if (kind === 'not') return `${t('ai.brief.not')}${parts.join(` ${t('ai.brief.and')} `)}`
  if (kind === 'sequence') return parts.join(` ${t('ai.brief.then')} `)
  return parts.join(` ${t(kind === 'or' ? 'ai.brief.or' : 'ai.brief.and')} `)
}

function positionLines(positions: Json[], t: Tr): { position: string[]; exits: string[] } {
  const position: string[] = []
  const exits: string[] = []
  for (const ps of positions) {
    const type = text(ps.type).toLowerCase()
    const p = parametersObject(ps.parameters)
    if (type === 'stop_loss') {
      const v = finiteOf(firstOf(p, ['value', 'stop_loss_pct', 'pct']))
      if (v !== undefined) exits.push(t('ai.brief.stopLoss', { v: numText(Math.abs(v)) }))
    } else if (type === 'take_profit') {
      const v = finiteOf(firstOf(p, ['value', 'take_profit_pct', 'pct']))
      if (v !== undefined) exits.push(t('ai.brief.takeProfit', { v: numText(Math.abs(v)) }))
    } else if (type === 'fixed_position' || type === 'position_fixed' || type === 'fixed') {
      const v = finiteOf(firstOf(p, ['size', 'position_pct']))
      position.push(v !== undefined ? t('ai.brief.fixedSize', { v: percentOf(v) }) : text(ps.name) || t('ai.brief.fixed'))
    } else {
      const parts = [text(ps.name) || text(ps.type)]
      const init = finiteOf(p.initial_position)
      const levels = finiteOf(p.level_count)
      const max = finiteOf(p.max_total_position)
      if (init !== undefined) parts.push(t('ai.brief.initial', { v: percentOf(init) }))
      if (levels !== undefined) parts.push(t('ai.brief.levels', { n: numText(levels) }))
      if (max !== undefined) parts.push(t('ai.brief.maxTotal', { v: percentOf(max) }))
      position.push(parts.filter(Boolean).join(' · '))
    }
    const add = (key: string, msg: string, cond = true) => {
      const v = finiteOf(p[key])
      if (cond && v !== undefined && v > 0) exits.push(t(msg, { v: numText(v), n: numText(v) }))
    }
    add('stop_loss_pct', 'ai.brief.stopLoss')
    add('take_profit_pct', 'ai.brief.takeProfit')
    add('trailing_stop_pct', 'ai.brief.trailing', p.trailing_stop === true)
    add('max_hold_bars', 'ai.brief.maxHold')
    add('total_profit_stop_pct', 'ai.brief.totalProfit')
  }
  return { position, exits }
}

function scopeChip(c: { field_id: string; params: Json }, t: Tr): string {
  const p = c.params
  const f = c.field_id
  if (f === 'exclude_st') return t('ai.brief.excludeSt')
  if (f === 'exchange' || f === 'market_type' || f === 'quote_currency') return (p.values as unknown[]).map((v) => text(v)).join(' / ')
  if (f === 'list_date_before') return t('ai.brief.listedBefore', { v: text(p.before) })
  if (f === 'keyword') return `${t('ai.brief.scope.keyword')}: ${text(p.keyword) || text(p.q)}`
  const label = SCOPE_FIELDS.includes(f) ? t(`ai.brief.scope.${f}`) : PRICE_FIELDS.includes(f) ? t(`ai.brief.field.${f}`) : f
  const lo = finiteOf(p.min)
  const hi = finiteOf(p.max)
  if (lo !== undefined && hi !== undefined) return `${label} ${numText(lo)}–${numText(hi)}`
  if (lo !== undefined) return `${label} ≥ ${numText(lo)}`
  if (hi !== undefined) return `${label} ≤ ${numText(hi)}`
  return label
}

// Nothing for a document that is not in the editor form.
export function strategyBrief(doc: unknown, t: Tr): StrategyBriefView | null {
  if (!isObject(doc) || !isObject(doc.components)) return null
  const comp = doc.components
  const indicators = list(comp.indicators)
  const chips = new Map<string, string>()
  for (const ind of indicators) chips.set(text(ind.id), indicatorChip(ind))
  const look: Lookup = {
    conditions: new Map(list(comp.conditions).map((c) => [text(c.id), c])),
    logics: new Map(list(comp.logics).map((c) => [text(c.id), c])),
    chips,
  }
  const signals = isObject(comp.signals) ? comp.signals : {}
  const trigger = (s: unknown) => (isObject(s) ? text(parametersObject(s.parameters).trigger_condition) : '')
  const entryId = trigger(signals.entry)
  const exitId = trigger(signals.exit)
  const entry = entryId ? [refText(entryId, look, t, 0)] : []
  const { position, exits } = positionLines(list(comp.position_strategies), t)
  const exit = [...(exitId ? [refText(exitId, look, t, 0)] : []), ...exits]
  const scope = documentUniverse(doc).map((c) => scopeChip(c, t))
  const trend = readMarketTrend(doc.market_trend, 1)
  const trendChip = trend.enabled ? t('ai.brief.trend', { v: trend.indexSymbols.join(' / ') }) : ''

  const masked = (s: string) => s.replace(/-?\d+(?:\.\d+)?/g, '#')
  const items: BriefItem[] = [
    ...indicators.map((ind) => ({ group: 'indicator' as const, key: text(ind.id) || indicatorChip(ind), text: chips.get(text(ind.id)) ?? indicatorChip(ind) })),
    ...entry.map((s) => ({ group: 'entry' as const, key: s, text: s })),
    ...exit.map((s) => ({ group: 'exit' as const, key: masked(s), text: s })),
    ...position.map((s) => ({ group: 'position' as const, key: masked(s), text: s })),
    ...scope.map((s) => ({ group: 'scope' as const, key: masked(s), text: s })),
    ...(trendChip ? [{ group: 'scope' as const, key: '@trend', text: trendChip }] : []),
  ]
  return {
    name: text(doc.strategy_name) || text(doc.name),
    indicators: indicators.map((ind) => chips.get(text(ind.id)) ?? indicatorChip(ind)),
    entry,
    exit,
    position,
    scope: trendChip ? [...scope, trendChip] : scope,
    items,
  }
}

export interface BriefChange {
  mark: '~' | '+' | '−'
  group: BriefItem['group']
  text: string
}

// At most 8 rows: changed items, additions, then removals, in the briefs' order.
export function briefChanges(before: StrategyBriefView | null, after: StrategyBriefView | null): BriefChange[] {
  if (!before || !after) return []
  const id = (i: BriefItem) => `${i.group}\u0000${i.key}`
  const old = new Map(before.items.map((i) => [id(i), i]))
  const now = new Set(after.items.map(id))
  const out: BriefChange[] = []
  for (const item of after.items) {
    const was = old.get(id(item))
    if (!was) out.push({ mark: '+', group: item.group, text: item.text })
    else if (was.text !== item.text) out.push({ mark: '~', group: item.group, text: `${was.text} → ${item.text}` })
  }
  for (const item of before.items) if (!now.has(id(item))) out.push({ mark: '−', group: item.group, text: item.text })
  return out.slice(0, 8)
}
