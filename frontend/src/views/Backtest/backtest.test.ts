import { describe, expect, it } from 'vitest'
import type { BatchResult, LinearResult, LinearTrade, SymbolResult } from '../../bridge/jobs'
import {
  batchRequest,
  defaultSettings,
  fitPrecision,
  linearRequest,
  positionFromPercent,
  positionPercent,
  readSettings,
  runConfigOf,
  runRefusal,
  type PaneSettings,
} from './config'
import { curveGeometry, verticalRange } from './curve'
import { batchReport, fenceFor, linearReport, reportFileName, singleReport, withChartSection } from './report'
import { batchSummary, cappedRows, reasonLabel, tradeTimeText, datesOnly } from './results'

const strategy = { id: 7, name: '均线', description: '', sdl: { name: 'doc', components: { indicators: [{ id: 'i1', type: 'SMA', parameters: [{ name: 'period', value: 5 }] }] } } }

function cfgOf(marketId: number, change: Partial<PaneSettings>, mode: 'batch' | 'linear' = 'batch') {
  const settings = { ...defaultSettings(mode, marketId), startDate: '2024-01-01', endDate: '2024-06-30', ...change }
  return runConfigOf(mode, { settings, marketId, strategy, favorites: [], filterConditions: [] })
}

describe('request bodies', () => {
  it('market 1 always asks for daily bars and skips limit-up opens, whatever the pane held', () => {
    for (const mode of ['batch', 'linear'] as const) {
      const cfg = cfgOf(1, { granularity: '1m', precision: '1m' }, mode)
      const body = mode === 'batch' ? batchRequest(cfg) : linearRequest(cfg)
      expect([body.granularity, body.precision, body.skip_limit_up_open]).toEqual(['1d', '1d', true])
    }
    const crypto = batchRequest(cfgOf(3, { granularity: '1h', precision: '1m' }))
    expect([crypto.granularity, crypto.precision, crypto.skip_limit_up_open]).toEqual(['1h', '1m', false])
  })

  it('sends a 7 % position as 0.07 and shows a stored 0.075 as 7.5', () => {
    expect(batchRequest(cfgOf(1, { positionSize: positionFromPercent(7) })).position_size).toBe(0.07)
    expect(positionPercent(0.075)).toBe(7.5)
    expect(positionFromPercent(0)).toBe(0.01)
    expect(positionFromPercent(250)).toBe(1)
  })

  it('splits a single-mode text at commas, full-width commas and blanks, upper-casing a typed text', () => {
    const body = batchRequest(cfgOf(1, { symbolMode: 'single', symbolQuery: '600000.sh, 000001.sz，300750.sz' }))
    expect(body.symbols).toEqual(['600000.SH', '000001.SZ', '300750.SZ'])
    expect(body.symbol_mode).toBe('symbols')
  })

  it('fills the defaults, normalises parameters and keeps the market filter', () => {
    const body = linearRequest(cfgOf(3, { commission: 0, slippage: 0, rankByField: 'Close', rankByTopN: 5, maxHoldingStocks: 3 }, 'linear'))
    expect(body).toMatchObject({
      symbol_mode: 'all',
      random_count: 0,
      initial_capital: 100000,
      commission: 0,
      slippage: 0,
      position_size: 0.1,
      buy_timing: 'next_open',
      sell_timing: 'next_open',
      market_filter: { enabled: false },
      max_holding_stocks: 3,
      rank_filter: { field: 'Close', top_n: 5, direction: 'desc' },
    })
    expect(body).not.toHaveProperty('filter_query')
    expect(body).not.toHaveProperty('amount_rank_top_n')
    const indicator = (body.sdl_strategy.components as { indicators: { parameters: unknown }[] }).indicators[0]
    expect(indicator.parameters).toEqual({ period: 5 })
    expect(strategy.sdl.components.indicators[0].parameters).toEqual([{ name: 'period', value: 5 }])
  })

  it('refuses a run without a strategy or without symbols where it needs them', () => {
    expect(runRefusal({ ...cfgOf(1, {}), sdl_strategy: null })).toBe('backtest.selectStrategyFirst')
    expect(runRefusal(cfgOf(1, { symbolMode: 'favorites' }))).toBe('backtest.emptySymbols')
    expect(runRefusal(cfgOf(1, { symbolMode: 'random', randomCount: null }))).toBe('')
    expect(cfgOf(1, { symbolMode: 'random', randomCount: null }).randomCount).toBe(100)
  })
})

describe('settings', () => {
  it('keeps precision no coarser than the granularity', () => {
    expect(fitPrecision('1m', '1d')).toBe('1m')
    expect(fitPrecision('1d', '1m')).toBe('1m') // back to daily keeps minute precision
    expect(fitPrecision('1h', '1d')).toBe('1h')
  })

  it('reads an older linear entry whose market trend is four flat keys', () => {
    const s = readSettings('linear', 1, JSON.stringify({ marketFilterEnabled: true, marketFilterIndexSymbol: '000905.SH', marketFilterMAWindow: 60, marketFilterDirection: 'below', positionSize: 0.2 }))
    expect(s.marketTrend).toMatchObject({ enabled: true, indexSymbols: ['000905.SH'], preset: 'close_ma', params: { ma_window: 60, direction: 'below' } })
    expect(s.positionSize).toBe(0.2)
    expect(readSettings('batch', 1, '{not json').positionSize).toBe(1)
  })
})

const row = (symbol: string, ret: number, trades: number, extra: Partial<SymbolResult> = {}): SymbolResult =>
  ({ symbol, total_return_pct: ret, max_drawdown_pct: 5, sharpe_ratio: 1, trade_count: trades, win_rate_pct: 50, final_equity: 0, annual_return_pct: 0, avg_pnl: 0, max_pnl: 0, min_pnl: 0, ...extra }) as SymbolResult

describe('batch summary', () => {
  it('computes from the traded rows what the result does not say', () => {
    const s = batchSummary({ results: [row('A', 12, 3), row('B', -4, 2), row('C', 0, 1), row('D', 0, 0, { error: 'no data' })] } as Partial<BatchResult>)
    expect(s).toMatchObject({ total: 4, success: 3, failed: 1, traded: 3, profitable: 1, losing: 2, minReturn: -4, maxReturn: 12, best: '-', worst: '-', elapsed: '0.0' })
    expect(s.avgReturn).toBeCloseTo(8 / 3)
    expect(s.winRate).toBeCloseTo(100 / 3)
  })

  it('prefers the result\'s own keys', () => {
    const s = batchSummary({ results: [row('A', 12, 3)], traded_avg_return_pct: 1.5, traded_win_rate_pct: 60, total_symbols: 9, success_count: 8, traded_count: 5, best_symbol: 'A', elapsed_ms: 2345 } as Partial<BatchResult>)
    expect(s).toMatchObject({ avgReturn: 1.5, winRate: 60, total: 9, noTrade: 3, best: 'A', elapsed: '2.3' })
  })
})

describe('linear trades', () => {
  const t = (key: string, v?: Record<string, unknown>) => `${key}${v ? JSON.stringify(v) : ''}`
  it.each([
    ['stop_loss', 'backtest.reasonStopLoss'],
    ['加仓Level2', 'backtest.reasonAddon{"n":"2"}'],
    ['addon_L3', 'backtest.reasonAddon{"n":"3"}'],
    ['ADDONl4', 'backtest.reasonAddon{"n":"4"}'],
    ['addon', 'addon'],
    ['signal_x', 'signal_x'],
  ])('labels the reason %s', (reason, want) => expect(reasonLabel(reason, t)).toBe(want))

  it('draws 500 of 1200 rows', () => {
    const rows = cappedRows(Array.from({ length: 1200 }, (_, i) => i))
    expect([rows.shown.length, rows.total, rows.capped]).toEqual([500, 1200, true])
  })

  it('shows dates only when every time is midnight UTC', () => {
    expect(datesOnly(['2024-03-01T00:00:00Z', '2024-03-02T08:00:00+08:00'])).toBe(true)
    expect(datesOnly(['2024-03-01T00:00:00Z', '2024-03-01T09:30:00Z'])).toBe(false)
    expect(tradeTimeText('2024-03-02T08:00:00+08:00', true)).toBe('2024-03-02')
  })
})

describe('equity curve', () => {
  it('widens the range by a tenth of its span, or a hundredth of the top when flat', () => {
    expect(verticalRange([110, 120], 100)).toEqual({ low: 98, high: 122 })
    expect(verticalRange([200, 200], 200)).toEqual({ low: 198, high: 202 })
    expect(verticalRange([0], 0)).toEqual({ low: -0.1, high: 0.1 })
    expect(curveGeometry([{ time: '2024-01-01T00:00:00Z', equity: 1 }], 1)).toBeNull()
  })
})

describe('reports', () => {
  const sections = (md: string) => md.split('\n').filter((l) => l.startsWith('## ')).map((l) => l.slice(3))
  const doc = { name: 'x', note: 'a ``` b ```` c' }
  const ctx = { strategyName: '双均线\n突破', description: '第一行\n第二行', startDate: '2024-01-01', endDate: '2024-06-30', initialCapital: 100000, strategyDoc: doc }

  const linear: Partial<LinearResult> = {
    total_symbols: 2, initial_cash: 100000, final_value: 112000, total_return_pct: 12, total_trades: 2,
    equity_curve: [{ time: '2024-01-02T00:00:00Z', equity: 100000 }, { time: '2024-06-28T00:00:00Z', equity: 112000 }],
    trades: [
      { datetime: '2024-01-02T00:00:00Z', action: 'BUY', symbol: 'A|B\nC', price: 10, size: 100, value: 1000, reason: 'entry' },
      { datetime: '2024-02-02T00:00:00Z', action: 'SELL', symbol: 'A|B\nC', price: 12, size: 100, value: 1200, pnl: 200, pnl_pct: 20, reason: 'take_profit' },
    ] as LinearTrade[],
  }

  it('writes the batch sections in order, with the reality check when graded', () => {
    const rc = { grade: 'B', grade_desc: '较好', n_total: 10, n_positive: 7, win_rate: 70, binomial_p: 0.01, mean_return: 3, ret_t: 2.1, ret_p: 0.04, distribution: { p5: -5, p25: 0, median: 2, p75: 5, p95: 9 }, tail_risk: -6 }
    const md = batchReport({ total_symbols: 2, results: [row('A', 12, 3), row('B', -4, 2)], reality_check: rc } as Partial<BatchResult>, ctx)
    expect(sections(md)).toEqual(['一、核心指标一览', '二、回测参数', '三、策略逻辑', '四、统计显著性检验（Reality Check）', '五、标的收益排行', '六、风险提示与免责声明'])
    expect(md).toContain('| 平均夏普（t 检验） | 有效夏普数据不足（< 5 只），跳过检验 | - | — 数据不足，无法检验 |')
    expect(md).toContain('| 截面胜率（二项检验） | 70.00%（7/10） | p = 0.0100 | ✓ 显著优于随机（>50%） |')
    expect(sections(batchReport({ results: [] } as Partial<BatchResult>, ctx))).not.toContain('四、统计显著性检验（Reality Check）')
  })

  it('writes the linear and single sections in order', () => {
    const linearSections = ['一、核心指标一览', '二、回测参数', '三、策略逻辑', '四、资金曲线关键节点', '五、交易明细节选', '六、风险提示与免责声明']
    expect(sections(linearReport(linear, ctx))).toEqual(linearSections)
    expect(sections(singleReport(row('A', 12, 0), ctx))).toEqual(linearSections)
    expect(singleReport(row('A', 12, 0), ctx)).toContain('> 本次回测未生成有效的资金曲线数据。')
  })

  it('keeps the Markdown whole when names break lines and the document holds backticks', () => {
    const md = linearReport(linear, ctx)
    expect(md).toContain('# 双均线 突破回测报告｜2024-01-01 至 2024-06-30\n')
    expect(md).toContain('title: "双均线 突破回测报告｜2024-01-01 至 2024-06-30"')
    expect(md).toContain('> 策略名称：**双均线 突破**　|　第一行 第二行\n')
    expect(md).toContain('| A\\|B C |')
    for (const line of md.split('\n')) if (line.startsWith('|')) expect(line.endsWith('|')).toBe(true)
    expect(fenceFor(JSON.stringify(doc))).toBe('`````')
    expect(md).toContain('  `````json\n  {\n    "name": "x",')
    expect(md).toContain('\n  `````\n')
  })

  it('puts the chart section right before the core figures', () => {
    const md = withChartSection(linearReport(linear, ctx))
    expect(md).toContain('## 回测曲线图\n\n![回测曲线]({CHART_FILENAME})\n\n## 一、核心指标一览\n')
    expect(withChartSection('# r\n')).toBe('# r\n\n## 回测曲线图\n\n![回测曲线]({CHART_FILENAME})\n\n')
  })

  it('names the files', () => {
    expect(reportFileName('batch', { strategyName: 'a/b: c', startDate: '2024-01-01', endDate: '2024-06-30' })).toBe('岚桉量化批量回测报告_a_b_c_2024-01-01_2024-06-30')
    expect(reportFileName('batch', { strategyName: '', startDate: '1', endDate: '2' })).toBe('岚桉量化批量回测报告_strategy_1_2')
    expect(reportFileName('single', { strategyName: 'S', symbol: '' })).toBe('岚桉量化回测报告_symbol_S')
    expect(Array.from(reportFileName('linear', { strategyName: 'x'.repeat(200) })).length).toBe(80)
  })
})
