import { describe, expect, it } from 'vitest'
import { buildPatternPrompt, patternTitle, setChartHandover, splitPatternMessage, takeChartHandover, type PatternBar } from './patternPrompt'

const day = (d: number) => new Date(2024, 2, d).getTime() // local midnight, March 2024

// Bars with closes 1 … n, each opening 0.5 lower and ranging 1 around its close.
function rising(n: number): PatternBar[] {
  return Array.from({ length: n }, (_, i) => ({ time: day(1) + i * 86_400_000, open: i + 0.5, high: i + 1.5, low: i + 0.5, close: i + 1, volume: 100 }))
}

describe('pattern prompt', () => {
  it('writes the whole message for one daily bar after a single earlier bar', () => {
    const bars: PatternBar[] = [
      { time: day(1), open: 9, high: 10, low: 8, close: 9.5, volume: 500 },
      { time: day(4), open: 10, high: 11, low: 9.5, close: 10.5, volume: 1000 },
    ]
    const text = buildPatternPrompt({ symbol: '600519.SH', symbolName: '贵州茅台', period: '1d', adjMode: 'hfq', bars, start: 1, end: 1 })
    expect(text).toBe(
      [
        '分析框选形态：贵州茅台（600519.SH），日K，后复权。',
        '2024-03-04 至 2024-03-04，共 1 根。',
        '区间从 10.00 收到 10.50（+5.00%），最高 11.00，最低 9.50。',
        '@@pattern@@',
        '以下特征已按图上的后复权口径算好。描述时用这些数字。写成规则时用涨跌幅、量比、均线位置这类相对量，不要把这一段的具体价格写成阈值。',
        '',
        '形态特征：',
        '- 区间涨跌：10.00 → 10.50（+5.00%）',
        '- 最高 11.00（2024-03-04），最低 9.50（2024-03-04），振幅 15.79%',
        '- 阳线 1 根，阴线 0 根',
        '- 平均实体占振幅 33%，上影 33%，下影 33%',
        '- 量能：区间均量 / 框选前 1 根均量 = 2.00',
        '- 收盘在近 2 根高低区间的位置：83%（0 为最低，100 为最高）',
        '',
        '请按以下五段输出：',
        '1. 形态描述：用交易者能懂的话描述这段走势。',
        '2. 可量化特征：拆成可计算条件，给出相对阈值。',
        '3. SDL：用 translate_strategy 生成可回测策略，条件必须能从该周期的价格、成交量和均线算出。',
        '4. 初步统计：用工具在全市场历史上验证，只引用工具返回的数字，不要口算。',
        '5. 风险提示：样本只有这一段，说明偏差、过拟合和适用条件。',
        '',
        '附录（time,open,high,low,close,volume，后复权），仅在特征不够时查阅：',
        '2024-03-04,10.00,11.00,9.50,10.50,1000',
      ].join('\n'),
    )
  })

  it('leaves out the volume line and the earlier-bars sentence for a range at the first bar', () => {
    const text = buildPatternPrompt({ symbol: '600519.SH', period: '1h', adjMode: 'none', bars: rising(10), start: 0, end: 4 })
    expect(text).not.toContain('量能')
    expect(text).not.toContain('框选前')
    expect(text.split('\n')[0]).toBe('分析框选形态：600519.SH（600519.SH），小时K，不复权。')
    expect(text.split('\n')[1]).toBe('2024-03-01 00:00 至 2024-03-05 00:00，共 5 根。')
    // Closes 1 … 5: MA5 = 3, so the close of 5 is 66.67 % above it.
    expect(text).toContain('- 收盘相对均线：MA5 +66.67%\n')
  })

  it('lists MA5 to MA20 but not MA60 with 30 bars up to the end, and sums the 20 bars before', () => {
    const text = buildPatternPrompt({ symbol: 'X', period: '1d', adjMode: 'hfq', bars: rising(30), start: 20, end: 29 })
    expect(text).toContain('- 收盘相对均线：MA5 +7.14%，MA10 +17.65%，MA20 +46.34%\n')
    expect(text).not.toContain('MA60')
    expect(text).toContain('，共 10 根。框选前 20 根累计涨跌 +1900.00%。\n')
    expect(text).toContain('- 量能：区间均量 / 框选前 20 根均量 = 1.00')
  })

  it('splits at the marker only', () => {
    expect(splitPatternMessage('普通的问题，没有数据段')).toBeNull()
    expect(splitPatternMessage(' 导语 \n@@pattern@@\n 数据\n')).toEqual({ lead: '导语', rest: '数据' })
    const text = buildPatternPrompt({ symbol: 'X', period: '1d', adjMode: 'hfq', bars: rising(5), start: 0, end: 2 })
    expect(splitPatternMessage(text)?.lead.split('\n')).toHaveLength(3)
  })

  it('titles a session by name or symbol and the period label', () => {
    expect(patternTitle('贵州茅台', '600519.SH', '1h')).toBe('形态分析 · 贵州茅台 · 小时K')
    expect(patternTitle('', '600519.SH', '1m')).toBe('形态分析 · 600519.SH · 分钟K')
    expect(patternTitle(undefined, 'X', '5m')).toBe('形态分析 · X · 5m')
  })

  it('hands one strategy over once', () => {
    expect(takeChartHandover()).toBeNull()
    setChartHandover({ sdl: { a: 1 }, name: '旧' })
    setChartHandover({ sdl: { b: 2 }, name: '新', symbol: '600519.SH' })
    expect(takeChartHandover()).toMatchObject({ name: '新', symbol: '600519.SH', sdl: { b: 2 } })
    expect(takeChartHandover()).toBeNull()
  })
})
