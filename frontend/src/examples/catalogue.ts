// The example strategies the web application ships, with their earlier names, the names of the
// older catalogue, the card overlay by name and the categories of the strategy pages.
import type { Json } from '../json'

// Raised whenever the examples change, so that the next seeding rewrites unchanged copies and
// writes the reference statistics again.
export const EXAMPLE_CATALOGUE_VERSION = 6

export interface ExampleStats {
  lastBacktestAt: number // s
  winRate: number
  avgReturn: number
  annualReturn: number
  maxReturn: number
  maxDrawdown: number
  sharpe: number
}

export interface ExampleStrategy {
  name: string
  description: string
  stats: ExampleStats
  sdl: Json
}

export interface StrategyCategory {
  id: string
  labelKey: string
}

// The first entry is the "all" filter of the lists, not a category of its own.
export const STRATEGY_CATEGORIES: readonly StrategyCategory[] = [
  { id: 'all', labelKey: 'strategy.catAll' },
  { id: 'trend', labelKey: 'strategy.catTrend' },
  { id: 'oscillate', labelKey: 'strategy.catOscillate' },
  { id: 'volume', labelKey: 'strategy.catVolume' },
  { id: 'combo', labelKey: 'strategy.catCombo' },
  { id: 'advanced', labelKey: 'strategy.catAdvanced' },
]

// 2026-09-03T00:00:00+08:00: the day the reference backtests were run.
const REFERENCE_BACKTEST_AT = Date.UTC(2026, 8, 2, 16) / 1000

const stats = (winRate: number, avgReturn: number, annualReturn: number, maxReturn: number, maxDrawdown: number, sharpe: number): ExampleStats => ({
  lastBacktestAt: REFERENCE_BACKTEST_AT,
  winRate,
  avgReturn,
  annualReturn,
  maxReturn,
  maxDrawdown,
  sharpe,
})

const indicator = (id: string, type: string, name: string, parameters: Json) => ({ id, type, name, parameters })
const compare = (id: string, name: string, op: string, rightMultiplier: number, left: string, right: string) => ({
  id,
  type: 'compare',
  name,
  parameters: { op, right_multiplier: rightMultiplier, left, right },
})
const inRange = (id: string, name: string, ind: string, mode: string, threshold: number, upper: number) => ({
  id,
  type: 'in_range',
  name,
  parameters: { indicator: ind, mode, threshold, upper },
})
const allOf = (id: string, inputs: string[]) => ({ id, type: 'and', name: '全部满足 (AND)', parameters: { input_conditions: inputs } })
const entry = (id: string, trigger: string) => ({ id, type: 'signal_entry', name: '入场信号', parameters: { trigger_condition: trigger, direction: 'long' } })

function document(parts: { indicators: Json[]; conditions: Json[]; logic: Json; entry: Json; position: Json; teach: string; category: string }): Json {
  return {
    strategy_type: 'quant',
    version: '3.0.0',
    components: {
      indicators: parts.indicators,
      conditions: parts.conditions,
      logics: [parts.logic],
      signals: { entry: parts.entry },
      position_strategies: [parts.position],
    },
    meta: { is_example: true, level: 'beginner', teach: parts.teach, category: parts.category },
  }
}

// In seeding order.
export const EXAMPLE_STRATEGIES: readonly ExampleStrategy[] = [
  {
    name: '缩量守住·量能腰斩',
    description: '成交量不到10日均量一半，收阳站上5日线，涨跌幅-1%～3%',
    stats: stats(31, 0.1, 0.1, 20.8, 12.4, -0.34),
    sdl: document({
      indicators: [indicator('i1', 'VOL', '10日均量', { period: 10 }), indicator('i8', 'MA', '5日均线', { period: 5 })],
      conditions: [
        compare('i2', '量能腰斩', '<', 0.5, 'Volume', 'i1'),
        compare('i6', '收阳', '>', 1, 'Close', 'Open'),
        compare('i7', '站上5日线', '>', 1, 'Close', 'i8'),
        compare('i9', '跌幅不到1', '>', 1, 'pct_chg', '-1'),
        compare('i10', '涨幅不到3', '<', 1, 'pct_chg', '3'),
      ],
      logic: allOf('i5', ['i2', 'i6', 'i7', 'i9', 'i10']),
      entry: entry('i3', 'i5'),
      position: {
        id: 'i18',
        type: 'position_fixed',
        name: '固定仓位',
        parameters: { position_pct: 0.3, take_profit_pct: 20, stop_loss_pct: 5, trailing_stop: false, trailing_stop_pct: 10, max_hold_bars: 0 },
      },
      teach: '热度退去后价守住',
      category: 'volume',
    }),
  },
  {
    name: '黄金坑·RSI20反包',
    description: 'RSI跌入20后收阳，近5日先回调，涨幅不到5%，倒金字塔加仓',
    stats: stats(67, 0.6, 0.6, 31.6, 18.4, 0.35),
    sdl: document({
      indicators: [indicator('i1', 'RSI', '相对强弱指标', { period: 14 }), indicator('i8', 'ROC', '5日涨跌幅', { period: 5 })],
      conditions: [
        inRange('i2', 'RSI超卖', 'i1', 'below', 20, 70),
        inRange('i10', '近5日已回调', 'i8', 'below', -5, 70),
        compare('i3', '收阳', '>', 1, 'Close', 'Open'),
        compare('i7', '涨幅不到5', '<', 1, 'pct_chg', '5'),
      ],
      logic: allOf('i4', ['i2', 'i10', 'i3', 'i7']),
      entry: entry('i5', 'i4'),
      position: {
        id: 'i16',
        type: 'position_inverse_pyramid',
        name: '倒金字塔买法',
        parameters: {
          initial_position_mode: 'PERCENT',
          initial_position: 0.1,
          initial_position_amount: 10000,
          level_count: 4,
          drop_interval: 5,
          position_multiplier: 1.5,
          max_total_position: 1,
          stop_loss_pct: 15,
          take_profit_pct: 30,
          trailing_stop: false,
          trailing_stop_pct: 10,
          cooldown_after_profit: 0,
          cooldown_after_loss: 0,
          total_profit_stop_pct: 0,
          max_hold_bars: 0,
        },
      },
      teach: '超卖后收阳',
      category: 'oscillate',
    }),
  },
  {
    name: '主力吸筹·3倍温和放量',
    description: '近5日先回调，当日温和放量收阳（3～5倍均量、涨幅不到2%），持有最多20日',
    stats: stats(71, 3, 3, 7.3, 5.4, 0.37),
    sdl: document({
      indicators: [indicator('i1', 'VOL', '5日均量', { period: 5 }), indicator('i8', 'ROC', '5日涨跌幅', { period: 5 })],
      conditions: [
        compare('i2', '放量超过3倍', '>', 3, 'Volume', 'i1'),
        compare('i6', '放量不到5倍', '<', 5, 'Volume', 'i1'),
        compare('i3', '涨幅大于0', '>', 1, 'pct_chg', '0'),
        compare('i7', '涨幅小于2', '<', 1, 'pct_chg', '2'),
        compare('i9', '收阳', '>', 1, 'Close', 'Open'),
        inRange('i10', '近5日已回调', 'i8', 'below', -5, 70),
      ],
      logic: allOf('i5', ['i2', 'i6', 'i3', 'i7', 'i9', 'i10']),
      entry: entry('i4', 'i5'),
      position: {
        id: 'i15',
        type: 'position_fixed',
        name: '固定仓位',
        parameters: { position_pct: 0.3, take_profit_pct: 30, stop_loss_pct: 8, trailing_stop: false, max_hold_bars: 20, trailing_stop_pct: 10 },
      },
      teach: '回调后温和放量',
      category: 'volume',
    }),
  },
]

// The examples of the older catalogue: a local strategy of exactly such a name is deleted.
export const RETIRED_EXAMPLE_NAMES: readonly string[] = [
  'MA双均线交叉（示例）',
  'RSI超买超卖（示例）',
  '量价齐升（示例）',
  'MACD金叉死叉（示例）',
  '布林带突破（示例）',
  '均线多头排列（示例）',
  'KDJ超卖金叉（示例）',
  '先金叉再放量（示例）',
  '金字塔顺势加仓（示例）',
]

// Earlier names of the current examples: a local strategy of such a name is that example.
export const EARLIER_EXAMPLE_NAMES: Readonly<Record<string, string>> = {
  成交量3倍涨幅小于1: '主力吸筹·3倍温和放量',
  RSI小于20当日收阳: '黄金坑·RSI20反包',
  '5倍放量筛选': '缩量守住·量能腰斩',
  '天价放量·5倍放量突破': '缩量守住·量能腰斩',
}

// What the cards show for a strategy of such a name in place of its own texts.
const OVERLAYS: readonly { names: string[]; descKey: string; styleKey: string }[] = [
  { names: ['主力吸筹·3倍温和放量', '成交量3倍涨幅小于1'], descKey: 'strategy.packVol3Desc', styleKey: 'strategy.styleActive' },
  { names: ['黄金坑·RSI20反包', 'RSI小于20当日收阳'], descKey: 'strategy.packRsi20Desc', styleKey: 'strategy.styleBalanced' },
  { names: ['缩量守住·量能腰斩', '天价放量·5倍放量突破', '5倍放量筛选'], descKey: 'strategy.packVol5Desc', styleKey: 'strategy.styleSteady' },
]

export function displayOverlay(name: string): { descKey: string; styleKey: string } | undefined {
  const o = OVERLAYS.find((x) => x.names.includes(name))
  return o && { descKey: o.descKey, styleKey: o.styleKey }
}

// The current name for an earlier name, the name itself for an example, else "".
export function canonicalExampleName(name: string): string {
  if (Object.hasOwn(EARLIER_EXAMPLE_NAMES, name)) return EARLIER_EXAMPLE_NAMES[name]
  return EXAMPLE_STRATEGIES.some((e) => e.name === name) ? name : ''
}

export function exampleByName(name: string): ExampleStrategy | undefined {
  const canonical = canonicalExampleName(name)
  return canonical ? EXAMPLE_STRATEGIES.find((e) => e.name === canonical) : undefined
}

export const exampleOf = (record: { name: string }) => exampleByName(record.name)
