// The Markdown reports of the three result kinds (batch, linear, one batch row), their file
// names and the chart section of the downloaded file. Every name, description and symbol is
// written on one line and table cells escape "|", so the report stays valid Markdown whatever
// the names hold; the strategy document is fenced with more backticks than it holds in a row.
import type { BatchResult, EquityPoint, LinearResult, LinearTrade, SymbolResult, Trade } from '../../bridge/jobs'
import { backtestZh } from '../../i18n/backtest'
import { evenIndexes } from './curve'
import {
  batchSummary,
  daysBetweenDates,
  fixed,
  isSell,
  linearCounts,
  money2,
  num,
  pct,
  realityCheckOf,
  rcConclusions,
  reasonLabel,
  signed,
  signedMoney,
  signedPct,
  tradedRows,
  tradeTimeText,
  datesOnly,
  winLoss,
} from './results'

export type ReportKind = 'batch' | 'linear' | 'single'

export interface ReportContext {
  strategyName: string
  description?: string
  startDate: string
  endDate: string
  initialCapital?: number
  strategyDoc?: unknown
  now?: Date
}

export const PRODUCT = '岚桉量化'
export const PRODUCT_EN = 'LanQuant'
export const CHART_SECTION_ANCHOR = '## 一、核心指标一览'
export const CHART_PLACEHOLDER = '{CHART_FILENAME}'

// The report is Chinese whatever the page's language: its texts are the Chinese catalogue's.
type Catalogue = Record<string, Record<string, string>>
function zh(key: string, values: Record<string, unknown> = {}): string {
  const [ns, name] = key.split('.')
  const text = (backtestZh as unknown as Catalogue)[ns]?.[name] ?? key
  return text.replace(/\{(\w+)\}/g, (_, k) => String(values[k] ?? ''))
}

// ---- Markdown pieces --------------------------------------------------------------------------

export const oneLine = (v: unknown) => String(v ?? '').replace(/[\r\n]+/g, ' ')
export const cell = (v: unknown) => oneLine(v).replace(/\|/g, '\\|')

function table(headers: string[], rows: unknown[][]): string {
  const line = (cells: unknown[]) => `| ${cells.map(cell).join(' | ')} |`
  return [line(headers), `| ${headers.map(() => '---').join(' | ')} |`, ...rows.map(line)].join('\n')
}

// Pairs of indicator and value, two pairs a row.
function metricsTable(pairs: [string, string][]): string {
  const rows: unknown[][] = []
  for (let i = 0; i < pairs.length; i += 2) {
    const b = pairs[i + 1] ?? ['', '']
    rows.push([pairs[i][0], pairs[i][1], b[0], b[1]])
  }
  return table(['指标', '数值', '指标', '数值'], rows)
}

// A fence of backticks longer than any run of them inside the text (three at least).
export function fenceFor(text: string): string {
  const longest = Math.max(0, ...(text.match(/`+/g) ?? []).map((r) => r.length))
  return '`'.repeat(Math.max(3, longest + 1))
}

const pad2 = (n: number) => String(n).padStart(2, '0')
const dayText = (d: Date) => `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`

function frontMatter(title: string, description: string, keywords: string, now: Date): string {
  return ['---', `title: ${JSON.stringify(oneLine(title))}`, `description: ${JSON.stringify(oneLine(description))}`,
    `keywords: ${JSON.stringify(oneLine(keywords))}`, `date: ${JSON.stringify(dayText(now))}`, '---'].join('\n')
}

const DISCLAIMER_LINE = '本报告仅用于策略研究与教学交流，不构成任何投资建议。'

function summary(figures: string): string {
  return `> **摘要**：本报告基于${PRODUCT}历史行情数据，${oneLine(figures)}${DISCLAIMER_LINE}`
}

function strategySection(ctx: ReportContext, name: string): string {
  const out = ['## 三、策略逻辑', '']
  const doc = ctx.strategyDoc
  const hasDoc = doc && typeof doc === 'object' && Object.keys(doc as object).length > 0
  if (!hasDoc) {
    out.push(`> 策略名称：**${oneLine(name)}**。本次导出未附带完整 SDL 策略定义（入场信号 / 出场信号 / 仓位管理），如需查看策略细节，请在${PRODUCT}「量化策略」页面中查看该策略配置。`)
    return out.join('\n')
  }
  const desc = oneLine(ctx.description ?? '').trim()
  out.push(`> 策略名称：**${oneLine(name)}**${desc ? `　|　${desc}` : ''}`, '')
  const json = JSON.stringify(doc, null, 2)
  const fence = fenceFor(json)
  out.push(`  ${fence}json`, ...json.split('\n').map((l) => `  ${l}`), `  ${fence}`)
  return out.join('\n')
}

function closing(now: Date): string {
  return [
    '## 六、风险提示与免责声明',
    '',
    '> 本报告所有数据均基于历史行情的量化回测结果，不包含未来数据，亦未考虑极端行情、流动性冲击、政策变化等不可预见因素。历史业绩不代表未来表现，回测结果与实盘交易之间可能存在滑点、手续费、成交延迟等差异。本报告仅用于策略研究与教学交流，不构成任何投资建议，据此操作风险自负。',
    '',
    '---',
    '',
    `*本报告由 ${PRODUCT}（${PRODUCT_EN}）本地量化回测引擎自动生成，生成时间：${now.toLocaleString('zh-CN')}。*`,
  ].join('\n')
}

function curveNodes(curve: readonly EquityPoint[] | null | undefined, initial: number): string {
  const pts = (curve ?? []).filter((p) => num(p?.equity) !== undefined)
  const out = ['## 四、资金曲线关键节点', '']
  if (pts.length < 2) {
    out.push('> 本次回测未生成有效的资金曲线数据。')
    return out.join('\n')
  }
  const dateOnly = datesOnly(pts.map((p) => p.time))
  const rows = evenIndexes(pts.length, 12).map((i) => {
    const p = pts[i]
    return [tradeTimeText(p.time, dateOnly), money2(p.equity), initial > 0 ? signedPct(((p.equity - initial) / initial) * 100) : '-']
  })
  out.push(table(['时间', '账户权益', '相对初始资金'], rows))
  return out.join('\n')
}

function assemble(parts: string[]): string {
  return parts.join('\n\n') + '\n'
}

const nameOr = (v: unknown, fallback: string) => oneLine(v).trim() || fallback

// ---- Batch ------------------------------------------------------------------------------------

function rankRows(rows: SymbolResult[]): unknown[][] {
  return rows.map((r, i) => [i + 1, r.symbol, signedPct(r.total_return_pct), fixed(r.sharpe_ratio), pct(r.max_drawdown_pct), pct(r.win_rate_pct), r.trade_count ?? 0])
}

const RANK_HEAD = ['排名', '标的', '收益率', '夏普比率', '最大回撤', '胜率', '交易次数']

export function batchReport(result: Partial<BatchResult>, ctx: ReportContext): string {
  const now = ctx.now ?? new Date()
  const s = batchSummary(result)
  const name = nameOr(ctx.strategyName, '量化策略')
  const range = `${ctx.startDate} 至 ${ctx.endDate}`
  const capital = ctx.initialCapital ?? 100000
  const title = `${name} 批量回测报告｜覆盖 ${s.total} 只标的`
  const figures = `对策略「${name}」在 ${range} 期间的 ${s.total} 只标的进行批量单标的独立回测：实际交易 ${s.traded} 只，平均收益 ${signedPct(s.avgReturn)}，胜率 ${pct(s.winRate)}，最优标的 ${oneLine(s.best)}。`
  const parts = [
    frontMatter(title, `${PRODUCT}（${PRODUCT_EN}）${figures}`, `${PRODUCT},${PRODUCT_EN},批量回测,量化回测,${name}`, now),
    `# ${title}`,
    summary(figures),
    [CHART_SECTION_ANCHOR, '', metricsTable([
      ['总标的数', String(s.total)], ['实际交易标的', String(s.traded)],
      ['失败标的', String(s.failed)], ['平均收益', signedPct(s.avgReturn)],
      ['胜率', pct(s.winRate)], ['盈利标的', String(s.profitable)],
      ['亏损标的', String(s.losing)], ['最优标的', oneLine(s.best)],
      ['最差标的', oneLine(s.worst)], ['单标的初始资金', money2(capital)],
      ['耗时', `${s.elapsed} 秒`],
    ])].join('\n'),
    ['## 二、回测参数', '', table(['参数', '值'], [
      ['策略', name], ['回测模式', '批量单标的独立回测（Batch Backtest）'], ['回测区间', range],
      ['标的数量', s.total], ['实际交易标的', s.traded], ['初始资金（每个标的）', money2(capital)],
    ])].join('\n'),
    strategySection(ctx, name),
  ]
  const rc = realityCheckOf(result)
  if (rc?.grade) {
    const c = rcConclusions(rc)
    const p4 = (p: unknown) => (num(p) === undefined ? '-' : `p = ${num(p)!.toFixed(4)}`)
    const d = rc.distribution ?? {}
    parts.push([
      '## 四、统计显著性检验（Reality Check）',
      '',
      `> **评级：${oneLine(rc.grade)}**　${oneLine(rc.grade_desc ?? '')}（基于 ${rc.n_total ?? '-'} 只有效交易标的，盈利 ${rc.n_positive ?? '-'} 只，胜率 ${fixed(rc.win_rate)}%）`,
      '',
      table(['检验项', '结果', '统计量', '结论'], [
        ['截面胜率（二项检验）', `${pct(rc.win_rate)}（${rc.n_positive ?? '-'}/${rc.n_total ?? '-'}）`, p4(rc.binomial_p), zh(c.binomial)],
        ['平均收益（t 检验）', signedPct(rc.mean_return), `t = ${fixed(rc.ret_t)}，${p4(rc.ret_p)}`, zh(c.meanReturn)],
        c.sharpeKnown
          ? ['平均夏普（t 检验）', fixed(rc.mean_sharpe), `t = ${fixed(rc.sharpe_t)}，${p4(rc.sharpe_p)}`, zh(c.sharpe)]
          : ['平均夏普（t 检验）', zh('realityCheck.sharpeShort'), '-', zh(c.sharpe)],
      ]),
      '',
      table(['P5', 'P25', '中位数', 'P75', 'P95', '尾部风险（最差10%均值）'], [
        [signedPct(d.p5), signedPct(d.p25), signedPct(d.median), signedPct(d.p75), signedPct(d.p95), signedPct(rc.tail_risk)],
      ]),
    ].join('\n'))
  }
  const ranked = [...tradedRows(result)].sort((a, b) => (num(b.total_return_pct) ?? 0) - (num(a.total_return_pct) ?? 0))
  const empty = '> 暂无有效标的数据。'
  const bottom = [...ranked].reverse().slice(0, 10)
  parts.push([
    '## 五、标的收益排行', '',
    '### 5.1 收益 Top 15', '', ranked.length ? table(RANK_HEAD, rankRows(ranked.slice(0, 15))) : empty, '',
    '### 5.2 收益 Bottom 10', '', bottom.length ? table(RANK_HEAD, rankRows(bottom)) : empty,
  ].join('\n'))
  parts.push(closing(now))
  return assemble(parts)
}

// ---- Linear -----------------------------------------------------------------------------------

export function linearReport(result: Partial<LinearResult>, ctx: ReportContext): string {
  const now = ctx.now ?? new Date()
  const name = nameOr(ctx.strategyName || result.strategy_name, '量化策略')
  const start = ctx.startDate || result.start_date || ''
  const end = ctx.endDate || result.end_date || ''
  const range = `${start} 至 ${end}`
  const initial = num(result.initial_cash) ?? ctx.initialCapital ?? 100000
  const trades = result.trades ?? []
  const title = `${name}回测报告｜${start} 至 ${end}`
  const figures = `以单账户交易模拟回测策略「${name}」（${range}，${result.total_symbols ?? 0} 只标的）：总收益率 ${signedPct(result.total_return_pct)}，最大回撤 ${pct(result.max_drawdown_pct)}，夏普比率 ${fixed(result.sharpe_ratio)}，胜率 ${pct(result.win_rate_pct)}，共 ${result.total_trades ?? 0} 笔交易。`
  const params: unknown[][] = [
    ['策略', name], ['回测模式', '单账户交易模拟（Linear Backtest）'], ['回测区间', range],
    ['标的数量', result.total_symbols ?? 0], ['实际交易标的', result.traded_symbols ?? 0], ['初始资金', money2(initial)],
    ['跳过信号', result.skipped_signals ?? 0],
  ]
  if ((num(result.market_filter_blocked_signals) ?? 0) > 0) params.push(['大盘过滤拦截次数', result.market_filter_blocked_signals])
  if (result.market_trend_rule) params.push(['大盘趋势', result.market_trend_rule])
  const sells = trades.filter((t) => isSell(t) && num(t.pnl) !== undefined)
  const wins = sells.filter((t) => t.pnl > 0).sort((a, b) => b.pnl - a.pnl).slice(0, 10)
  const losses = sells.filter((t) => t.pnl < 0).sort((a, b) => a.pnl - b.pnl).slice(0, 10)
  const dateOnly = datesOnly(trades.map((t) => t.datetime))
  const row = (t: LinearTrade) => [tradeTimeText(t.datetime, dateOnly), t.symbol, fixed(num(t.raw_price) || num(t.price), 4), num(t.raw_size) || num(t.size) || '-',
    signedMoney(t.pnl, true), signedPct(t.pnl_pct), reasonLabel(t.reason, zh)]
  const head = ['时间', '标的', '成交价', '数量', '盈亏', '收益率', '原因']
  const empty = '> 暂无有效卖出交易记录。'
  const counts = linearCounts(trades)
  const parts = [
    frontMatter(title, `${PRODUCT}（${PRODUCT_EN}）${figures}`, `${PRODUCT},${PRODUCT_EN},单账户回测,量化回测,${name}`, now),
    `# ${title}`,
    summary(figures),
    [CHART_SECTION_ANCHOR, '', metricsTable([
      ['总收益率', signedPct(result.total_return_pct)], ['总盈亏', signedMoney(result.total_profit, true)],
      ['最大回撤', pct(result.max_drawdown_pct)], ['夏普比率', fixed(result.sharpe_ratio)],
      ['胜率', pct(result.win_rate_pct)], ['总交易次数', String(result.total_trades ?? 0)],
      ['盈利次数', String(result.winning_trades ?? 0)], ['亏损次数', String(result.losing_trades ?? 0)],
      ['初始资金', money2(initial)], ['最终资金', money2(result.final_value)],
      ['实际投入', money2(result.total_invested)], ['实际交易标的', String(result.traded_symbols ?? 0)],
    ])].join('\n'),
    ['## 二、回测参数', '', table(['参数', '值'], params)].join('\n'),
    strategySection(ctx, name),
    curveNodes(result.equity_curve, initial),
    [
      '## 五、交易明细节选', '',
      `> 共 ${counts.total} 笔交易记录（买入 ${counts.buys} 笔，卖出 ${counts.sells} 笔），以下按盈亏排序节选。`, '',
      '### 5.1 盈利 Top 10', '', wins.length ? table(head, wins.map(row)) : empty, '',
      '### 5.2 亏损 Top 10', '', losses.length ? table(head, losses.map(row)) : empty,
    ].join('\n'),
    closing(now),
  ]
  return assemble(parts)
}

// ---- One batch row ----------------------------------------------------------------------------

export function singleReport(row: Partial<SymbolResult>, ctx: ReportContext): string {
  const now = ctx.now ?? new Date()
  const name = nameOr(ctx.strategyName, '量化策略')
  const symbol = nameOr(row.symbol, '标的')
  const range = `${ctx.startDate} 至 ${ctx.endDate}`
  const initial = ctx.initialCapital ?? 100000
  const trades: Trade[] = row.trades ?? []
  const { wins, losses } = winLoss(trades)
  const title = `${symbol} × ${name} 回测报告｜${ctx.startDate} 至 ${ctx.endDate}`
  const figures = `回测标的 ${symbol} 在策略「${name}」下 ${range} 的表现：总收益率 ${signedPct(row.total_return_pct)}，年化收益率 ${signedPct(row.annual_return_pct)}，最大回撤 ${pct(row.max_drawdown_pct)}，夏普比率 ${fixed(row.sharpe_ratio)}，共 ${row.trade_count ?? trades.length} 次交易。`
  const byPnl = trades.filter((t) => num(t.pnl) !== undefined)
  const top = byPnl.filter((t) => t.pnl > 0).sort((a, b) => b.pnl - a.pnl).slice(0, 10)
  const worst = byPnl.filter((t) => t.pnl < 0).sort((a, b) => a.pnl - b.pnl).slice(0, 10)
  const dateOnly = datesOnly(trades.flatMap((t) => [t.entry_time, t.exit_time].filter(Boolean)))
  const tradeRow = (t: Trade) => [tradeTimeText(t.entry_time, dateOnly), t.exit_time ? tradeTimeText(t.exit_time, dateOnly) : '-',
    fixed(num(t.entry_raw_price) || num(t.entry_price), 4), fixed(num(t.exit_raw_price) || num(t.exit_price), 4),
    num(t.entry_raw_shares) || num(t.shares) || '-', signedMoney(t.pnl, true), num(t.pnl_pct) === undefined ? '-' : signedPct(t.pnl_pct * 100)]
  const head = ['入场时间', '离场时间', '入场价', '离场价', '数量', '盈亏', '收益率']
  const empty = '> 暂无有效交易记录。'
  const days = daysBetweenDates(ctx.startDate, ctx.endDate)
  const parts = [
    frontMatter(title, `${PRODUCT}（${PRODUCT_EN}）${figures}`, `${PRODUCT},${PRODUCT_EN},回测报告,${symbol},${name}`, now),
    `# ${title}`,
    summary(figures),
    [CHART_SECTION_ANCHOR, '', metricsTable([
      ['总收益率', signedPct(row.total_return_pct)], ['年化收益率', signedPct(row.annual_return_pct)],
      ['最大回撤', pct(row.max_drawdown_pct)], ['夏普比率', fixed(row.sharpe_ratio)],
      ['胜率', pct(row.win_rate_pct)], ['总交易次数', String(row.trade_count ?? trades.length)],
      ['盈利次数', String(wins)], ['亏损次数', String(losses)],
      ['初始资金', money2(initial)], ['最终资金', money2(row.final_equity)],
      ['平均盈亏', signedMoney(row.avg_pnl, true)], ['最大盈利 / 最大亏损', `${signedMoney(row.max_pnl, true)} / ${signedMoney(row.min_pnl, true)}`],
    ])].join('\n'),
    ['## 二、回测参数', '', table(['参数', '值'], [
      ['策略', name], ['标的', symbol], ['回测模式', '批量单标的独立回测（Batch Backtest）'], ['回测区间', range],
      ['回测天数', days === undefined ? '-' : `${days} 天`], ['初始资金', money2(initial)],
    ])].join('\n'),
    strategySection(ctx, name),
    curveNodes(row.equity_curve, initial),
    [
      '## 五、交易明细节选', '',
      `> 共 ${trades.length} 笔交易，以下按盈亏排序节选。`, '',
      '### 5.1 盈利 Top 10', '', top.length ? table(head, top.map(tradeRow)) : empty, '',
      '### 5.2 亏损 Top 10', '', worst.length ? table(head, worst.map(tradeRow)) : empty,
    ].join('\n'),
    closing(now),
  ]
  return assemble(parts)
}

// ---- The downloaded file ------------------------------------------------------------------------

// The chart section goes right before the core figures, or at the end without them.
export function withChartSection(markdown: string): string {
  const section = `## 回测曲线图\n\n![回测曲线](${CHART_PLACEHOLDER})\n\n`
  const lines = markdown.split('\n')
  const at = lines.findIndex((l) => l === CHART_SECTION_ANCHOR)
  if (at < 0) return `${markdown.endsWith('\n') ? markdown : `${markdown}\n`}\n${section}`
  const offset = lines.slice(0, at).reduce((n, l) => n + l.length + 1, 0)
  return markdown.slice(0, offset) + section + markdown.slice(offset)
}

// Runs of characters a file name cannot hold become one "_"; at most 80 characters.
export function safeFileName(name: string): string {
  const clean = name.replace(/[\\/:*?"<>|\s]+/g, '_')
  return Array.from(clean).slice(0, 80).join('') || 'report'
}

export function reportFileName(kind: ReportKind, ctx: { strategyName?: string; startDate?: string; endDate?: string; symbol?: string }): string {
  const strategy = ctx.strategyName?.trim() || ''
  if (kind === 'batch') return safeFileName(`${PRODUCT}批量回测报告_${strategy || 'strategy'}_${ctx.startDate ?? ''}_${ctx.endDate ?? ''}`)
  if (kind === 'linear') return safeFileName(`${PRODUCT}回测报告_${strategy}_${ctx.startDate ?? ''}_${ctx.endDate ?? ''}`)
  return safeFileName(`${PRODUCT}回测报告_${ctx.symbol?.trim() || 'symbol'}_${strategy}`)
}
