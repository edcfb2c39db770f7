// The symbol filter's condition catalogues by market and the working-list rules of its dialog:
// open, apply, reset, save and load. Conditions are {"field_id", "params"} records that the views
// keep and turn into the filter query text; the filter itself runs on the server.
import { jsonCopy } from '../../sdl/parameters'
import { activeConditions, type UniverseCondition } from '../../sdl/universe'

export type FilterCondition = UniverseCondition
export type ConditionKind = 'switch' | 'range' | 'chips' | 'date'

export interface FilterChoice {
  label: string
  value: string
}

export interface FilterField {
  field_id: string
  label: string
  group: string
  kind: ConditionKind
  choices?: readonly FilterChoice[]
  placeholders?: readonly string[] // range: [min, max]; date: [text]
  description: string
}

export const DEFAULT_STORAGE_KEY = 'symbolFilterConditions'
const SERVER_SIDE = '服务端过滤，对全量数据生效。'

const chips = (...labels: string[]): FilterChoice[] => labels.map((l) => ({ label: l, value: l }))

export const A_SHARE_FIELDS: readonly FilterField[] = [
  {
    field_id: 'exclude_st',
    label: '剔除 *ST 股',
    group: '基础过滤',
    kind: 'switch',
    description: `剔除股票名称以 *ST 开头的风险警示标的（ST=特别处理，*ST=暂停上市风险）。${SERVER_SIDE}`,
  },
  {
    field_id: 'exchange',
    label: '交易所',
    group: '基础过滤',
    kind: 'chips',
    choices: [
      { label: 'SSE · 上交所', value: 'SSE' },
      { label: 'SZSE · 深交所', value: 'SZSE' },
      { label: 'BSE · 北交所', value: 'BSE' },
    ],
    description: `按挂牌交易所筛选（存储值：SSE / SZSE / BSE）。${SERVER_SIDE}`,
  },
  {
    field_id: 'market_type',
    label: '板块',
    group: '基础过滤',
    kind: 'chips',
    choices: [
      { label: '主板', value: '主板' },
      { label: '创业板（300/301）', value: '创业板' },
      { label: '科创板（688）', value: '科创板' },
      { label: '北交所（4/8）', value: '北交所' },
    ],
    description: `按上市板块筛选，从代码前缀推断：300/301→创业板，688→科创板，4/8→北交所，其余→主板。${SERVER_SIDE}`,
  },
  {
    field_id: 'change_pct',
    label: '涨跌幅区间（%）',
    group: '行情条件',
    kind: 'range',
    placeholders: ['最低 %', '最高 %'],
    description: `按当日涨跌幅区间筛选，填写纯数字（不含%）。留空=不限该方向。示例：-5 ~ 5 → 涨跌幅在 ±5% 以内。${SERVER_SIDE}`,
  },
  {
    field_id: 'price',
    label: '股价区间（元·不复权）',
    group: '行情条件',
    kind: 'range',
    placeholders: ['最低价', '最高价'],
    description: `按当日不复权收盘价区间筛选，单位：元。${SERVER_SIDE}`,
  },
  {
    field_id: 'list_date_before',
    label: '上市日期早于',
    group: '基础过滤',
    kind: 'date',
    placeholders: ['如 20200101'],
    description: `只保留上市日期早于所填日期的标的（可排除次新股），格式 YYYYMMDD。${SERVER_SIDE}`,
  },
  {
    field_id: 'total_market_cap',
    label: '总市值（亿元）',
    group: '估值条件',
    kind: 'range',
    placeholders: ['最低亿', '最高亿'],
    description: `按总市值区间筛选，单位：亿元（来自估值数据 total_mv）。${SERVER_SIDE}`,
  },
  {
    field_id: 'float_market_cap',
    label: '流通市值（亿元）',
    group: '估值条件',
    kind: 'range',
    placeholders: ['最低亿', '最高亿'],
    description: `按流通市值区间筛选，单位：亿元（来自估值数据 circ_mv）。${SERVER_SIDE}`,
  },
]

export const CRYPTO_FIELDS: readonly FilterField[] = [
  {
    field_id: 'quote_currency',
    label: '报价货币',
    group: '基础过滤',
    kind: 'chips',
    choices: chips('USDT', 'BTC', 'ETH', 'BNB', 'USDC'),
    description: `按交易对报价货币筛选（从代码后缀或名称解析，如 BTCUSDT→USDT）。不选 = 不限制。${SERVER_SIDE}`,
  },
  {
    field_id: 'change_pct',
    label: '涨跌幅区间（%）',
    group: '行情条件',
    kind: 'range',
    placeholders: ['最低 %', '最高 %'],
    description: `按当日涨跌幅区间筛选，填写纯数字（不含%）。留空=不限该方向。${SERVER_SIDE}`,
  },
  {
    field_id: 'price',
    label: '价格区间',
    group: '行情条件',
    kind: 'range',
    placeholders: ['最低价', '最高价'],
    description: `按当前价格区间筛选（以对应报价货币计价）。${SERVER_SIDE}`,
  },
  {
    field_id: 'volume',
    label: '成交量区间',
    group: '行情条件',
    kind: 'range',
    placeholders: ['最低成交量', '最高成交量'],
    description: `按当日成交量（基础货币数量）区间筛选，可用于过滤低流动性币种。${SERVER_SIDE}`,
  },
]

// Any market but 3 uses the A-share catalogue.
export const fieldsFor = (marketId: number): readonly FilterField[] => (marketId === 3 ? CRYPTO_FIELDS : A_SHARE_FIELDS)

const inCatalogue = (fields: readonly FilterField[], id: string) => fields.some((f) => f.field_id === id)
const known = (id: string) => inCatalogue(A_SHARE_FIELDS, id) || inCatalogue(CRYPTO_FIELDS, id)

export function groupsOf(fields: readonly FilterField[]): { group: string; fields: FilterField[] }[] {
  const out: { group: string; fields: FilterField[] }[] = []
  for (const f of fields) {
    const g = out.find((x) => x.group === f.group)
    if (g) g.fields.push(f)
    else out.push({ group: f.group, fields: [f] })
  }
  return out
}

export function newCondition(field: FilterField): FilterCondition {
  const params: Record<string, unknown> =
    field.kind === 'switch' ? { enabled: true } : field.kind === 'range' ? { min: '', max: '' } : field.kind === 'chips' ? { values: [] } : { before: '' }
  return { field_id: field.field_id, params }
}

function asConditions(list: unknown): FilterCondition[] {
  if (!Array.isArray(list)) return []
  return list.filter(
    (c): c is FilterCondition => !!c && typeof c === 'object' && typeof c.field_id === 'string' && !!c.params && typeof c.params === 'object' && !Array.isArray(c.params),
  )
}

// The dialog's working list: copies of the applied conditions of this market's catalogue.
export function workingListOf(applied: unknown, marketId: number): FilterCondition[] {
  const fields = fieldsFor(marketId)
  return jsonCopy(asConditions(applied).filter((c) => inCatalogue(fields, c.field_id)))
}

const text = (v: unknown) => (v === null || v === undefined ? '' : String(v))

// What apply hands out: the effective conditions of the working list, bounds and dates as texts,
// followed by the applied conditions no catalogue offers (a strategy universe's keyword), which
// the dialog cannot show but must not lose. The other market's conditions are dropped.
export function appliedListOf(working: readonly FilterCondition[], applied: unknown, marketId: number): FilterCondition[] {
  const fields = fieldsFor(marketId)
  const normalised = working
    .filter((c) => inCatalogue(fields, c.field_id))
    .map((c) => {
      const field = fields.find((f) => f.field_id === c.field_id)!
      const params = jsonCopy(c.params)
      if (field.kind === 'range') {
        params.min = text(params.min).trim()
        params.max = text(params.max).trim()
      } else if (field.kind === 'date') params.before = text(params.before).trim()
      return { field_id: c.field_id, params }
    })
  const keptAside = asConditions(applied).filter((c) => !known(c.field_id))
  return [...activeConditions(normalised), ...activeConditions(keptAside)]
}

// ---- Browser storage ------------------------------------------------------------------------

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage
  } catch {
    return undefined
  }
}

// False when the browser refuses the write (full, or storage switched off).
export function saveConditions(key: string, list: readonly FilterCondition[]): boolean {
  try {
    const s = storage()
    if (!s) return false
    s.setItem(key, JSON.stringify(list))
    return true
  } catch {
    return false
  }
}

export interface LoadedConditions {
  list: FilterCondition[] // of this market's catalogue
  dropped: number // stored conditions this market does not offer
}

// Undefined when nothing readable or only an empty list is stored.
export function loadConditions(key: string, marketId: number): LoadedConditions | undefined {
  let raw: string | null = null
  try {
    raw = storage()?.getItem(key) ?? null
  } catch {
    raw = null
  }
  if (!raw) return undefined
  let parsed: unknown
  try {
    parsed = JSON.parse(raw)
  } catch {
    return undefined
  }
  const all = asConditions(parsed)
  if (all.length === 0) return undefined
  const list = workingListOf(all, marketId)
  return { list, dropped: all.length - list.length }
}

// The closed field's text: the applied conditions' labels.
export function appliedLabels(applied: unknown, marketId: number): string {
  const fields = fieldsFor(marketId)
  const labels = asConditions(applied)
    .map((c) => fields.find((f) => f.field_id === c.field_id)?.label)
    .filter((l): l is string => !!l)
  return labels.length > 0 ? labels.join(' · ') : '未设置'
}
