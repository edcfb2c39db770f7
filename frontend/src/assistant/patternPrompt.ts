// The pattern-analysis message: a stretch of bars chosen on the chart page, turned into an
// assistant message whose short lead sits before a marker line and whose figures and data sit
// after it (the assistant view folds that part away). Also the one pending strategy the
// assistant view hands back to the chart page.

export interface PatternBar {
  time: number // Unix milliseconds
  open: number
  high: number
  low: number
  close: number
  volume?: number
}

export interface PatternInput {
  symbol: string
  symbolName?: string
  period: string
  adjMode: string
  bars: readonly PatternBar[]
  start: number // first index of the range within bars
  end: number // last index
}

export const PATTERN_MARKER = '\n@@pattern@@\n'

const PERIOD_LABELS: Record<string, string> = { '1d': '日K', '1h': '小时K', '1m': '分钟K' }
export const periodLabel = (period: string) => PERIOD_LABELS[period] ?? period
export const adjLabel = (mode: string) => (mode === 'none' ? '不复权' : '后复权')

export function patternTitle(name: string | undefined, symbol: string, period: string): string {
  return `形态分析 · ${name || symbol} · ${periodLabel(period)}`
}

export function splitPatternMessage(message: string): { lead: string; rest: string } | null {
  const at = message.indexOf(PATTERN_MARKER)
  if (at < 0) return null
  return { lead: message.slice(0, at).trim(), rest: message.slice(at + PATTERN_MARKER.length).trim() }
}

const pad = (n: number) => String(n).padStart(2, '0')
function timeText(ms: number, period: string): string {
  const d = new Date(ms)
  const day = `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
  return period === '1d' ? day : `${day} ${pad(d.getHours())}:${pad(d.getMinutes())}`
}
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)
const price = (v: number) => (finite(v) ? v.toFixed(2) : '—')
function change(a: number, b: number): number | null {
  if (!finite(a) || !finite(b) || a === 0) return null
  return (b / a - 1) * 100
}
function changeText(a: number, b: number): string {
  const c = change(a, b)
  if (c === null) return '—'
  return `${c > 0 ? '+' : ''}${c.toFixed(2)}%`
}
const mean = (xs: readonly number[]) => xs.reduce((s, x) => s + x, 0) / xs.length
const vol = (b: PatternBar) => (finite(b.volume) ? b.volume : 0)

// The first bar with the highest high and the first with the lowest low.
function extremes(range: readonly PatternBar[]): { H: PatternBar; W: PatternBar } {
  let H = range[0]
  let W = range[0]
  for (const b of range) {
    if (b.high > H.high) H = b
    if (b.low < W.low) W = b
  }
  return { H, W }
}

function features(bars: readonly PatternBar[], start: number, end: number, period: string): string[] {
  const range = bars.slice(start, end + 1)
  const F = range[0]
  const L = range[range.length - 1]
  const { H, W } = extremes(range)
  const out: string[] = []
  out.push(`区间涨跌：${price(F.open)} → ${price(L.close)}（${changeText(F.open, L.close)}）`)
  const amplitude = W.low === 0 ? '—' : ((H.high / W.low - 1) * 100).toFixed(2)
  out.push(`最高 ${price(H.high)}（${timeText(H.time, period)}），最低 ${price(W.low)}（${timeText(W.time, period)}），振幅 ${amplitude}%`)
  const up = range.filter((b) => b.close > b.open).length
  const down = range.filter((b) => b.close < b.open).length
  out.push(`阳线 ${up} 根，阴线 ${down} 根`)

  const ranged = range.filter((b) => b.high > b.low)
  if (ranged.length) {
    const share = (f: (b: PatternBar) => number) => Math.round(mean(ranged.map((b) => f(b) / (b.high - b.low))) * 100)
    const body = share((b) => Math.abs(b.close - b.open))
    const upper = share((b) => b.high - Math.max(b.open, b.close))
    const lower = share((b) => Math.min(b.open, b.close) - b.low)
    out.push(`平均实体占振幅 ${body}%，上影 ${upper}%，下影 ${lower}%`)
  }

  const before = bars.slice(Math.max(0, start - 20), start)
  if (before.length) {
    const baseVol = mean(before.map(vol))
    if (baseVol !== 0) out.push(`量能：区间均量 / 框选前 ${before.length} 根均量 = ${(mean(range.map(vol)) / baseVol).toFixed(2)}`)
  }

  const mas: string[] = []
  for (const n of [5, 10, 20, 60]) {
    if (end + 1 < n) continue
    const ma = mean(bars.slice(end + 1 - n, end + 1).map((b) => b.close))
    mas.push(`MA${n} ${changeText(ma, L.close)}`)
  }
  if (mas.length) out.push(`收盘相对均线：${mas.join('，')}`)

  const window = bars.slice(Math.max(0, end - 59), end + 1)
  const hi = Math.max(...window.map((b) => b.high))
  const lo = Math.min(...window.map((b) => b.low))
  if (hi > lo) out.push(`收盘在近 ${window.length} 根高低区间的位置：${Math.round(((L.close - lo) / (hi - lo)) * 100)}%（0 为最低，100 为最高）`)
  return out
}

// The message for a range; empty when the range holds no bar.
export function buildPatternPrompt(input: PatternInput): string {
  const { bars, period } = input
  if (!bars.length) return ''
  const clamp = (i: number) => Math.min(bars.length - 1, Math.max(0, Math.trunc(i)))
  const start = Math.min(clamp(input.start), clamp(input.end))
  const end = Math.max(clamp(input.start), clamp(input.end))
  const range = bars.slice(start, end + 1)
  const F = range[0]
  const L = range[range.length - 1]
  const { H, W } = extremes(range)
  const adj = adjLabel(input.adjMode)
  const lines: string[] = []
  lines.push(`分析框选形态：${input.symbolName || input.symbol}（${input.symbol}），${periodLabel(period)}，${adj}。`)
  let second = `${timeText(F.time, period)} 至 ${timeText(L.time, period)}，共 ${range.length} 根。`
  const before = bars.slice(Math.max(0, start - 20), start)
  if (before.length >= 2) second += `框选前 ${before.length} 根累计涨跌 ${changeText(before[0].close, before[before.length - 1].close)}。`
  lines.push(second)
  lines.push(`区间从 ${price(F.open)} 收到 ${price(L.close)}（${changeText(F.open, L.close)}），最高 ${price(H.high)}，最低 ${price(W.low)}。`)
  const lead = lines.join('\n')

  const body: string[] = []
  body.push(`以下特征已按图上的${adj}口径算好。描述时用这些数字。写成规则时用涨跌幅、量比、均线位置这类相对量，不要把这一段的具体价格写成阈值。`)
  body.push('', '形态特征：', ...features(bars, start, end, period).map((f) => `- ${f}`), '')
  body.push(
    '请按以下五段输出：',
    '1. 形态描述：用交易者能懂的话描述这段走势。',
    '2. 可量化特征：拆成可计算条件，给出相对阈值。',
    '3. SDL：用 translate_strategy 生成可回测策略，条件必须能从该周期的价格、成交量和均线算出。',
    '4. 初步统计：用工具在全市场历史上验证，只引用工具返回的数字，不要口算。',
    '5. 风险提示：样本只有这一段，说明偏差、过拟合和适用条件。',
  )
  body.push('', `附录（time,open,high,low,close,volume，${adj}），仅在特征不够时查阅：`)
  for (const b of range) {
    body.push([timeText(b.time, period), price(b.open), price(b.high), price(b.low), price(b.close), String(Math.round(vol(b)))].join(','))
  }
  return lead + PATTERN_MARKER + body.join('\n')
}

// ---- The strategy the assistant view hands to the chart page ----

export interface ChartHandover {
  sdl: unknown
  name?: string
  symbol?: string
  symbolName?: string
  period?: string
}

let pending: (ChartHandover & { at: number }) | null = null

export function setChartHandover(record: ChartHandover): void {
  pending = { ...record, at: Date.now() }
}

export function takeChartHandover(): (ChartHandover & { at: number }) | null {
  const out = pending
  pending = null
  return out
}
