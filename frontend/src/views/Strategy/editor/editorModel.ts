// The strategy editor's model: component instances in five layers, their previews and
// configuration issues, the completeness of the strategy, its validation, and the editor-form
// document built from it or loaded into it.
import { reactive } from 'vue'
import {
  BASE_OPERANDS,
  COMPONENT_GROUPS,
  findComponent,
  findIndicator,
  nextComponentId,
  raiseComponentIds,
  resetComponentIds,
  type CatalogParam,
  type ComponentEntry,
  type IndicatorEntry,
} from '../../../sdl/catalog'
import { defaultMarketTrend, readMarketTrend, toDocumentTrend, type MarketTrendSetting } from '../../../sdl/marketTrend'
import { jsonCopy, normalizeStrategyParameters } from '../../../sdl/parameters'
import type { Strategy } from '../../../sdl/strategyStore'
import { activeConditions, documentUniverse, type UniverseCondition } from '../../../sdl/universe'
import { isPyramid, positionPlan } from './positionPlan'
import { isObject, type Json } from '../../../json'

export type LayerKey = 'indicator' | 'condition' | 'logic' | 'signal' | 'position'
export const LAYERS: readonly LayerKey[] = ['indicator', 'condition', 'logic', 'signal', 'position']

export interface Instance {
  id: string
  kind: 'indicator' | 'component'
  entry: IndicatorEntry | ComponentEntry
  name: string
  config: Json
}

export const isIndicatorEntry = (e: IndicatorEntry | ComponentEntry): e is IndicatorEntry => 'code' in e

const filled = (v: unknown) => v !== undefined && v !== null && String(v).trim() !== ''

// The labels of the base operands in previews (turnover rate reads too, though not offered).
const BASE_LABELS: Record<string, string> = {
  ...Object.fromEntries(BASE_OPERANDS.map((o) => [o.value, o.label])),
  turnover_rate: '换手率',
}

const defaultsOf = (params: readonly CatalogParam[]): Json =>
  Object.fromEntries(params.map((p) => [p.name, jsonCopy(p.default)]))

export interface CompletenessStep {
  layer: LayerKey
  label: string
  done: boolean
  warning: boolean
  optional: boolean
}

export interface BuildOptions {
  name: string
  category?: string
  extraMeta?: Json
}

// What the editor opens: a local record, a cloud strategy's document, or nothing (a new one).
export interface EditorRequest {
  record?: Strategy
  cloud?: { id: string; name: string; description: string; doc: Json }
}

export interface Validation {
  errors: string[]
  warnings: string[]
}

export function createEditorModel(marketId: () => number = () => 1) {
  const state = reactive({
    instances: {} as Record<string, Instance>,
    layers: { indicator: [], condition: [], logic: [], signal: [], position: [] } as Record<LayerKey, string[]>,
    selectedId: '',
    tab: 'indicator' as LayerKey,
    universe: [] as UniverseCondition[],
    marketTrend: defaultMarketTrend(marketId()) as MarketTrendSetting,
  })

  const layerOf = (inst: Instance): LayerKey => (isIndicatorEntry(inst.entry) ? 'indicator' : inst.entry.layer)
  const inLayer = (layer: LayerKey): Instance[] => state.layers[layer].map((id) => state.instances[id]).filter(Boolean)
  const typeOf = (inst: Instance) => inst.entry.id

  // ---- Editing ----

  function append(inst: Instance) {
    state.instances[inst.id] = inst
    state.layers[layerOf(inst)].push(inst.id)
    select(inst.id)
  }

  function addIndicator(entry: IndicatorEntry): Instance {
    const same = inLayer('indicator').filter((i) => i.entry.id === entry.id).length
    const inst: Instance = {
      id: nextComponentId(),
      kind: 'indicator',
      entry,
      name: same ? `${entry.name}${same + 1}` : entry.name,
      config: defaultsOf(entry.parameters),
    }
    append(inst)
    return state.instances[inst.id]
  }

  function addComponent(entry: ComponentEntry): Instance {
    const inst: Instance = { id: nextComponentId(), kind: 'component', entry, name: entry.name, config: defaultsOf(entry.parameters) }
    append(inst)
    return state.instances[inst.id]
  }

  function select(id: string) {
    const inst = state.instances[id]
    state.selectedId = inst ? id : ''
    if (inst) state.tab = layerOf(inst)
  }

  // References to the removed instance stay where they are; they count as unset from now on.
  function remove(id: string) {
    const inst = state.instances[id]
    if (!inst) return
    const list = state.layers[layerOf(inst)]
    list.splice(list.indexOf(id), 1)
    delete state.instances[id]
    if (state.selectedId === id) state.selectedId = ''
  }

  function move(id: string, step: -1 | 1) {
    const inst = state.instances[id]
    if (!inst) return
    const list = state.layers[layerOf(inst)]
    const at = list.indexOf(id)
    const to = at + step
    if (at < 0 || to < 0 || to >= list.length) return
    ;[list[at], list[to]] = [list[to], list[at]]
  }

  function setParam(id: string, name: string, value: unknown) {
    const inst = state.instances[id]
    if (inst) inst.config[name] = value
  }

  function rename(id: string, text: string) {
    const inst = state.instances[id]
    const name = text.trim()
    if (inst && name) inst.name = name
  }

  const availableIndicators = (id: string) => inLayer('indicator').filter((i) => i.id !== id)
  const availableConditions = (id: string) => [...inLayer('condition'), ...inLayer('logic')].filter((i) => i.id !== id)

  // ---- References, labels and previews ----

  // Whether a reference names a current instance ("i3" or "i3.line").
  const names = (ref: unknown) => typeof ref === 'string' && !!state.instances[ref.split('.')[0]]
  // A set reference that still names something; a dangling one counts as unset.
  const refSet = (ref: unknown) => filled(ref) && names(ref)
  // An indicator-or-value text counts as unset when it looks like an id that names nothing.
  const operandSet = (v: unknown) => filled(v) && !(/^i\d+(\.\w+)?$/.test(String(v).trim()) && !names(String(v).trim()))

  function operandLabel(value: unknown): string | undefined {
    if (!filled(value)) return undefined
    const text = String(value).trim()
    const whole = state.instances[text]
    if (whole) return whole.name
    const dot = text.indexOf('.')
    if (dot > 0) {
      const inst = state.instances[text.slice(0, dot)]
      if (inst) {
        const key = text.slice(dot + 1)
        const lines = isIndicatorEntry(inst.entry) ? inst.entry.outputs ?? [] : []
        return `${inst.name}.${lines.find((l) => l.key === key)?.label ?? key}`
      }
    }
    if (BASE_LABELS[text]) return BASE_LABELS[text]
    if (/^-?\d+(\.\d+)?$/.test(text)) return text
    return undefined
  }

  // A set side shows its label, else its raw text.
  const side = (v: unknown, missing: string) => (filled(v) ? operandLabel(v) ?? String(v) : missing)
  const inputs = (inst: Instance): unknown[] => (Array.isArray(inst.config.input_conditions) ? inst.config.input_conditions : [])
  const stages = (inst: Instance): Json[] => (Array.isArray(inst.config.stages) ? inst.config.stages.filter(isObject) : [])
  const n = (v: unknown, def: number) => (filled(v) && Number.isFinite(Number(v)) ? Number(v) : def)

  function preview(inst: Instance): string {
    const c = inst.config
    if (inst.kind === 'indicator') return Object.entries(c).map(([k, v]) => `${k}=${v}`).join(', ')
    switch (typeOf(inst)) {
      case 'cross_over':
      case 'cross_under':
        return `${side(c.fast_line, '快线未选')}${typeOf(inst) === 'cross_over' ? ' 上穿 ' : ' 下穿 '}${side(c.slow_line, '慢线未选')}`
      case 'compare': {
        const m = Number(c.right_multiplier)
        const times = typeof c.right_multiplier === 'number' && m !== 0 && m !== 1 ? `×${m}` : ''
        return `${side(c.left, '?')} ${filled(c.op) ? c.op : '>'} ${side(c.right, '?')}${times}`
      }
      case 'in_range': {
        const ind = side(c.indicator, '指标未选')
        if (c.mode === 'between') return `${ind} 介于 ${c.threshold}~${c.upper}`
        return `${ind}${c.mode === 'above' ? ' 高于 ' : ' 低于 '}${c.threshold}`
      }
      case 'rising': {
        const min = n(c.min_pct, 0)
        return `${side(c.indicator, '指标未选')} ${n(c.lookback, 5)}根${c.direction === 'down' ? '回落' : '抬升'}${min > 0 ? ` ≥${min}%` : ''}`
      }
      case 'and':
      case 'or': {
        const list = inputs(inst)
        if (!list.length) return '未选择条件'
        return list.map((id) => operandLabel(id) ?? '？').join(typeOf(inst) === 'and' ? ' 且 ' : ' 或 ')
      }
      case 'not': {
        const list = inputs(inst)
        return list.length ? `非(${operandLabel(list[0]) ?? '？'})` : '未选择条件'
      }
      case 'sequence': {
        const list = stages(inst)
        if (!list.length) return '未添加步骤'
        return list
          .map((s, i) => {
            const desc = filled(s.description) && !/^i?\d+$/.test(String(s.description).trim()) ? String(s.description) : ''
            const label = operandLabel(s.condition) ?? (desc || '未选条件')
            const timeout = n(s.timeout_bars, 0)
            return i > 0 && timeout > 0 ? `${label}(${timeout}根内)` : label
          })
          .join(' → ')
      }
      case 'signal_entry':
      case 'signal_exit':
        return filled(c.trigger_condition) ? `触发: ${side(c.trigger_condition, '')}` : '未设置触发条件'
      case 'position_fixed':
        return `仓位 ${Math.round(n(c.position_pct, 0.3) * 100)}%`
      case 'position_inverse_pyramid':
        return `倒金字塔 ${n(c.level_count, 4)}层`
      case 'position_pyramid':
        return `正金字塔 ${n(c.level_count, 3)}层`
      case 'position_dca':
        return `定投 ${filled(c.interval_type) ? c.interval_type : 'WEEKLY'}`
      case 'fixed_position':
        return `${n(c.size, 100)}%`
      case 'stop_loss':
        return c.type === 'atr' ? `ATR × ${n(c.atr_multiplier, 1.5)}` : `${n(c.value, 5)}%`
      case 'take_profit':
        return `${n(c.value, 20)}%`
      default:
        return ''
    }
  }

  // ---- Configuration issues and completeness ----

  function issues(inst: Instance): string[] {
    const c = inst.config
    const out: string[] = []
    switch (typeOf(inst)) {
      case 'cross_over':
      case 'cross_under':
        if (!refSet(c.fast_line)) out.push('未选快线')
        if (!refSet(c.slow_line)) out.push('未选慢线')
        break
      case 'compare':
        if (!operandSet(c.left)) out.push('未设左侧')
        if (!operandSet(c.right)) out.push('未设右侧')
        break
      case 'in_range':
      case 'rising':
        if (!refSet(c.indicator)) out.push('未选指标')
        break
      case 'and':
      case 'or':
      case 'not':
        if (!inputs(inst).some(refSet)) out.push('未选条件')
        break
      case 'sequence': {
        const list = stages(inst)
        const open = list.filter((s) => !refSet(s.condition)).length
        if (!list.length) out.push('未添加步骤')
        else if (open) out.push(`${open}个步骤未选条件`)
        break
      }
      case 'signal_entry':
      case 'signal_exit':
        if (!refSet(c.trigger_condition)) out.push('未设触发条件')
        break
      default:
        if (isPyramid(typeOf(inst))) out.push(...positionPlan(typeOf(inst), c).errors)
    }
    return out
  }

  const incomplete = (inst: Instance) => issues(inst).length > 0

  function completeness(): { steps: CompletenessStep[]; ready: boolean } {
    const conditions = inLayer('condition')
    const logics = inLayer('logic')
    const entries = inLayer('signal').filter((s) => typeOf(s) === 'signal_entry')
    const steps: CompletenessStep[] = [
      { layer: 'indicator', label: '指标', done: inLayer('indicator').length > 0, warning: false, optional: false },
      { layer: 'condition', label: '条件', done: conditions.length > 0, warning: conditions.some(incomplete), optional: false },
      {
        layer: 'logic',
        label: '逻辑',
        done: logics.length > 0 || conditions.length <= 1,
        warning: logics.some(incomplete),
        optional: conditions.length <= 1,
      },
      { layer: 'signal', label: '入场', done: entries.some((e) => !incomplete(e)), warning: entries.some(incomplete), optional: false },
      { layer: 'position', label: '仓位', done: inLayer('position').length > 0, warning: false, optional: true },
    ]
    return { steps, ready: steps.every((s) => s.optional || (s.done && !s.warning)) }
  }

  // ---- Validation ----

  function validate(): Validation {
    const errors: string[] = []
    const warnings: string[] = []
    const signals = inLayer('signal')
    const positions = inLayer('position')
    if (!inLayer('indicator').length) errors.push('至少需要一个指标组件')
    if (!signals.some((s) => typeOf(s) === 'signal_entry')) errors.push('策略缺少入场信号')
    const guarded = positions.some(
      (p) =>
        typeOf(p) === 'stop_loss' ||
        Number(p.config.stop_loss_pct) > 0 ||
        ['position_inverse_pyramid', 'position_pyramid', 'position_dca', 'position_fixed'].includes(typeOf(p)),
    )
    if (!signals.some((s) => typeOf(s) === 'signal_exit') && !guarded) warnings.push('建议添加离场信号或止损')
    for (const s of signals) if (!refSet(s.config.trigger_condition)) warnings.push(`「${s.name}」尚未设置触发条件`)
    for (const p of positions) {
      if (!isPyramid(typeOf(p))) continue
      const plan = positionPlan(typeOf(p), p.config)
      const tag = `「${p.name || '金字塔仓位'}」`
      errors.push(...plan.errors.map((e) => tag + e))
      warnings.push(...plan.warnings.map((w) => tag + w))
    }
    return { errors, warnings }
  }

  // ---- Documents ----

  const componentOut = (inst: Instance, type: string) => ({ id: inst.id, type, name: inst.name, parameters: jsonCopy(inst.config) })

  function build(options: BuildOptions): Json {
    const list = (layer: LayerKey) => inLayer(layer).map((i) => componentOut(i, typeOf(i)))
    const signals: Json = {}
    for (const s of inLayer('signal')) signals[typeOf(s) === 'signal_entry' ? 'entry' : 'exit'] = componentOut(s, typeOf(s))
    const doc: Json = {
      strategy_name: options.name,
      strategy_type: 'quant',
      components: {
        indicators: inLayer('indicator').map((i) => componentOut(i, (i.entry as IndicatorEntry).code)),
        conditions: list('condition'),
        logics: list('logic'),
        signals,
        position_strategies: list('position'),
      },
    }
    const universe = activeConditions(state.universe, marketId())
    if (universe.length) doc.universe = universe
    const trend = toDocumentTrend(state.marketTrend)
    if (trend) doc.market_trend = trend
    const meta: Json = { ...jsonCopy(options.extraMeta ?? {}) }
    if (options.category) meta.category = options.category
    if (Object.keys(meta).length) doc.meta = meta
    return doc
  }

  function reset() {
    resetComponentIds()
    state.instances = {}
    state.layers = { indicator: [], condition: [], logic: [], signal: [], position: [] }
    state.selectedId = ''
    state.tab = 'indicator'
    state.universe = []
    state.marketTrend = defaultMarketTrend(marketId())
  }

  function place(c: Json, entry: IndicatorEntry | ComponentEntry, config: Json) {
    const id = typeof c.id === 'string' && c.id.trim() && !state.instances[c.id.trim()] ? c.id.trim() : nextComponentId()
    const name = typeof c.name === 'string' && c.name.trim() ? c.name : entry.name
    const inst: Instance = { id, kind: isIndicatorEntry(entry) ? 'indicator' : 'component', entry, name, config }
    state.instances[id] = inst
    state.layers[layerOf(inst)].push(id)
  }

  function load(document: unknown) {
    reset()
    const doc = normalizeStrategyParameters(isObject(document) ? document : {}) as Json
    state.universe = documentUniverse(doc, marketId())
    state.marketTrend = readMarketTrend(doc.market_trend, marketId())
    const comps = isObject(doc.components) ? doc.components : {}
    const arr = (v: unknown): Json[] => (Array.isArray(v) ? v.filter(isObject) : [])
    const signals = isObject(comps.signals) ? comps.signals : {}
    const signalList = (['entry', 'exit'] as const).filter((k) => isObject(signals[k])).map((k) => ({ key: k, c: signals[k] as Json }))
    const all = [...arr(comps.indicators), ...arr(comps.conditions), ...arr(comps.logics), ...signalList.map((s) => s.c), ...arr(comps.position_strategies)]
    raiseComponentIds(all.map((c) => c.id))

    for (const c of arr(comps.indicators)) {
      const entry = findIndicator(String(c.type ?? ''))
      if (entry) place(c, entry, jsonCopy(c.parameters as Json))
    }
    for (const c of arr(comps.conditions)) {
      const loaded = loadCondition(c)
      if (loaded) place(c, loaded.entry, loaded.config)
    }
    for (const c of arr(comps.logics)) {
      const entry = findComponent(mapType(String(c.type ?? '')))
      if (entry) place(c, entry, jsonCopy(c.parameters as Json))
    }
    for (const { key, c } of signalList) {
      const byType = findComponent(String(c.type ?? ''))
      const entry = byType?.layer === 'signal' ? byType : findComponent(`signal_${key}`)
      if (entry) place(c, entry, jsonCopy(c.parameters as Json))
    }
    for (const c of arr(comps.position_strategies)) {
      const type = String(c.type ?? '')
      // A type the catalogue offers as a position stays itself; older names are mapped.
      const own = findComponent(type)
      const entry = own?.layer === 'position' ? own : findComponent(mapType(type))
      if (entry) place(c, entry, { ...defaultsOf(entry.parameters), ...(c.parameters as Json) })
    }
  }

  return {
    state,
    inLayer,
    layerOf,
    addIndicator,
    addComponent,
    select,
    remove,
    move,
    setParam,
    rename,
    availableIndicators,
    availableConditions,
    operandLabel,
    preview,
    issues,
    completeness,
    validate,
    build,
    reset,
    load,
  }
}

export type EditorModel = ReturnType<typeof createEditorModel>

// Older and engine-side component types, as the editor's catalogue names them.
const TYPE_MAP: Record<string, string> = {
  cond_compare: 'compare',
  cond_threshold: 'in_range',
  cond_crossover: 'cross_over',
  cond_rising: 'rising',
  trend_slope: 'rising',
  falling: 'rising',
  cond_falling: 'rising',
  logic_and: 'and',
  logic_or: 'or',
  logic_not: 'not',
  logic_sequence: 'sequence',
  fixed_position: 'position_fixed',
}

const mapType = (type: string) => TYPE_MAP[type] ?? type

function rename(params: Json, from: string, to: string) {
  if (!(from in params)) return
  params[to] = params[from]
  delete params[from]
}

function loadCondition(c: Json): { entry: ComponentEntry; config: Json } | undefined {
  const type = String(c.type ?? '')
  const params: Json = jsonCopy(isObject(c.parameters) ? c.parameters : {})
  let id = mapType(type)
  if (type === 'cond_crossover' && params.cross_type === 'crossunder') id = 'cross_under'
  if (id === 'compare') {
    rename(params, 'left_operand', 'left')
    rename(params, 'right_operand', 'right')
    rename(params, 'operator', 'op')
  } else if (id === 'in_range') {
    rename(params, 'threshold_type', 'mode')
    rename(params, 'value1', 'threshold')
  } else if (id === 'rising') {
    rename(params, 'indicator_id', 'indicator')
    if (!filled(params.lookback)) params.lookback = 5
    if (!filled(params.direction)) params.direction = type === 'falling' || type === 'cond_falling' ? 'down' : 'up'
    if (!filled(params.min_pct)) params.min_pct = 0
  }
  delete params.cross_type
  const entry = findComponent(id)
  if (!entry) return undefined
  return { entry, config: { ...defaultsOf(entry.parameters), ...params } }
}

// The component groups, for the library.
export const componentGroupOf = (layer: LayerKey) => COMPONENT_GROUPS.find((g) => g.id === layer)
