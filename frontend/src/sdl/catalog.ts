// The strategy editor's catalogue: the indicators the engine can build, with the parameters
// under the names the engine's editor-form conversion reads and their output lines; the
// condition, logic, signal and position components with their parameter types; the base
// operands; and the counter that numbers new components "i1", "i2", ...
//
// An indicator entry's code is the document's indicator "type"; a document loads an indicator
// whose type matches an entry's id or code (any case), so both "boll" and "BOLLINGER" do.

export type ParamType =
  | 'indicator_ref'
  | 'indicator_line_ref'
  | 'condition_ref'
  | 'multi_select_conditions'
  | 'indicator_or_value'
  | 'stages_list'
  | 'int'
  | 'float'
  | 'bool'
  | 'enum'
  | 'text'

export interface ParamOption {
  label: string
  value: string | number | boolean
}

export interface CatalogParam {
  name: string
  label: string
  type: ParamType
  default: unknown
  description?: string
  options?: ParamOption[]
  depends_on?: Record<string, unknown>
}

export interface OutputLine {
  key: string
  label: string
}

export interface IndicatorEntry {
  id: string
  code: string
  name: string
  icon: string
  description: string
  formula?: string
  parameters: CatalogParam[]
  outputs?: OutputLine[]
}

export interface IndicatorGroup {
  category: string
  icon: string
  items: IndicatorEntry[]
}

export type Layer = 'condition' | 'logic' | 'signal' | 'position'

export interface ComponentEntry {
  id: string
  name: string
  icon: string
  description: string
  layer: Layer
  category: string
  parameters: CatalogParam[]
}

export interface ComponentGroup {
  id: Layer
  category: string
  icon: string
  items: ComponentEntry[]
}

const int = (name: string, label: string, def: number, description?: string): CatalogParam => ({
  name,
  label,
  type: 'int',
  default: def,
  ...(description ? { description } : {}),
})
const float = (name: string, label: string, def: number, description?: string): CatalogParam => ({
  name,
  label,
  type: 'float',
  default: def,
  ...(description ? { description } : {}),
})
const period = (def: number, label = '周期') => int('period', label, def)

const MACD_LINES: OutputLine[] = [
  { key: 'macd', label: 'DIF' },
  { key: 'signal', label: 'DEA' },
  { key: 'hist', label: 'MACD柱' },
]
const BAND_LINES: OutputLine[] = [
  { key: 'upper', label: '上轨' },
  { key: 'mid', label: '中轨' },
  { key: 'lower', label: '下轨' },
]
const DMI_LINES: OutputLine[] = [
  { key: 'plus_di', label: '+DI' },
  { key: 'minus_di', label: '-DI' },
  { key: 'adx', label: 'ADX' },
]
const KD_LINES: OutputLine[] = [
  { key: 'k', label: 'K' },
  { key: 'd', label: 'D' },
]

export const INDICATOR_GROUPS: IndicatorGroup[] = [
  {
    category: '趋势指标',
    icon: 'mdi-chart-line',
    items: [
      { id: 'ma', code: 'MA', name: 'MA 均线', icon: 'mdi-chart-bell-curve-cumulative', description: '最近 N 根收盘价的算术平均，判断趋势方向', formula: 'MA = (C1 + C2 + … + CN) / N', parameters: [period(20)] },
      { id: 'ema', code: 'EMA', name: 'EMA 指数均线', icon: 'mdi-chart-bell-curve', description: '近期价格权重更高的均线，反应比 MA 更快', formula: 'EMA = α·C + (1 − α)·EMA′，α = 2 / (N + 1)', parameters: [period(12)] },
      { id: 'wma', code: 'WMA', name: 'WMA 加权均线', icon: 'mdi-chart-bell-curve', description: '按时间线性加权的均线', parameters: [period(20)] },
      { id: 'dema', code: 'DEMA', name: 'DEMA 双指数均线', icon: 'mdi-chart-bell-curve', description: '两次指数平滑，减小滞后', formula: 'DEMA = 2·EMA − EMA(EMA)', parameters: [period(20)] },
      { id: 'tema', code: 'TEMA', name: 'TEMA 三指数均线', icon: 'mdi-chart-bell-curve', description: '三次指数平滑，滞后更小', formula: 'TEMA = 3·EMA − 3·EMA² + EMA³', parameters: [period(20)] },
      {
        id: 'macd',
        code: 'MACD',
        name: 'MACD',
        icon: 'mdi-chart-timeline-variant',
        description: '快慢指数均线之差（DIF）及其平滑（DEA），金叉死叉判断趋势转折',
        formula: 'DIF = EMA(快) − EMA(慢)；DEA = EMA(DIF, 信号)；柱 = DIF − DEA',
        parameters: [int('fast_period', '快线周期', 12), int('slow_period', '慢线周期', 26), int('signal_period', '信号周期', 9)],
        outputs: MACD_LINES,
      },
      { id: 'trix', code: 'TRIX', name: 'TRIX 三重指数', icon: 'mdi-chart-timeline-variant', description: '三重指数平滑后的变化率，过滤短期波动', parameters: [period(12)] },
      {
        id: 'sar',
        code: 'SAR',
        name: 'SAR 抛物线',
        icon: 'mdi-dots-horizontal',
        description: '随趋势加速的止损点，价格穿越时趋势反转',
        parameters: [float('acceleration', '加速因子', 0.02), float('maximum', '最大加速', 0.2)],
      },
      {
        id: 'supertrend',
        code: 'SUPERTREND',
        name: 'SuperTrend 超级趋势',
        icon: 'mdi-trending-up',
        description: '以 ATR 为带宽的趋势线，价格在线上为多头',
        parameters: [period(10, 'ATR 周期'), float('multiplier', 'ATR 倍数', 3)],
      },
      { id: 'adx', code: 'ADX', name: 'ADX 趋向指标', icon: 'mdi-compass-outline', description: '衡量趋势强度，+DI/-DI 判断方向', parameters: [period(14)], outputs: DMI_LINES },
      { id: 'dmi', code: 'DMI', name: 'DMI 动向指标', icon: 'mdi-compass-outline', description: '+DI 与 -DI 比较多空力量，ADX 衡量趋势强度', parameters: [period(14)], outputs: DMI_LINES },
      {
        id: 'aroon',
        code: 'AROON',
        name: 'Aroon 阿隆',
        icon: 'mdi-arrow-up-down',
        description: '距最近高点、低点的时间，判断趋势开始与结束',
        parameters: [period(25)],
        outputs: [
          { key: 'up', label: '阿隆上线' },
          { key: 'down', label: '阿隆下线' },
        ],
      },
    ],
  },
  {
    category: '震荡指标',
    icon: 'mdi-sine-wave',
    items: [
      { id: 'rsi', code: 'RSI', name: 'RSI 相对强弱', icon: 'mdi-gauge', description: '一段时间内涨幅与跌幅之比，70 以上超买、30 以下超卖', formula: 'RSI = 100 − 100 / (1 + 平均涨幅 / 平均跌幅)', parameters: [period(14)] },
      {
        id: 'stochrsi',
        code: 'STOCHRSI',
        name: 'StochRSI 随机 RSI',
        icon: 'mdi-gauge',
        description: '对 RSI 再做随机指标，更灵敏地捕捉超买超卖',
        parameters: [int('rsi_period', 'RSI 周期', 14), int('stoch_period', '随机周期', 14), int('k_period', 'K 平滑', 3), int('d_period', 'D 平滑', 3)],
        outputs: KD_LINES,
      },
      {
        id: 'kdj',
        code: 'KDJ',
        name: 'KDJ 随机指标',
        icon: 'mdi-chart-bell-curve',
        description: '收盘价在近期高低区间中的位置，K 上穿 D 为金叉',
        formula: 'RSV = (C − Ln) / (Hn − Ln) × 100；K、D 为平滑；J = 3K − 2D',
        parameters: [period(9), int('k_period', 'K 平滑', 3), int('d_period', 'D 平滑', 3)],
        outputs: [...KD_LINES, { key: 'j', label: 'J' }],
      },
      {
        id: 'stoch',
        code: 'STOCH',
        name: 'Stoch 慢速随机',
        icon: 'mdi-chart-bell-curve',
        description: '随机指标的 K、D 两线',
        parameters: [period(14), int('k_period', 'K 周期', 3), int('d_period', 'D 周期', 3)],
        outputs: KD_LINES,
      },
      { id: 'cci', code: 'CCI', name: 'CCI 顺势指标', icon: 'mdi-swap-vertical', description: '价格偏离均值的程度，±100 为常用阈值', parameters: [period(20)] },
      { id: 'williams_r', code: 'WILLIAMS_R', name: 'W%R 威廉指标', icon: 'mdi-swap-vertical', description: '收盘价在近期高低区间中的位置（0 到 −100）', parameters: [period(14)] },
      { id: 'momentum', code: 'MOMENTUM', name: 'Momentum 动量', icon: 'mdi-speedometer', description: '当前价与 N 根前价格之差', parameters: [period(10)] },
      { id: 'roc', code: 'ROC', name: 'ROC 变动率', icon: 'mdi-percent-outline', description: '当前价相对 N 根前价格的涨跌百分比', parameters: [period(12)] },
      {
        id: 'uo',
        code: 'UO',
        name: 'UO 终极震荡',
        icon: 'mdi-sine-wave',
        description: '三个周期买压的加权平均',
        parameters: [int('period1', '短周期', 7), int('period2', '中周期', 14), int('period3', '长周期', 28)],
      },
    ],
  },
  {
    category: '波动与通道',
    icon: 'mdi-arrow-expand-vertical',
    items: [
      {
        id: 'boll',
        code: 'BOLLINGER',
        name: 'BOLL 布林带',
        icon: 'mdi-arrow-expand-vertical',
        description: '均线上下各加减若干倍标准差，价格触及上下轨判断超买超卖',
        formula: '中轨 = MA(N)；上/下轨 = 中轨 ± K × 标准差',
        parameters: [period(20), float('std_dev', '标准差倍数', 2)],
        outputs: BAND_LINES,
      },
      {
        id: 'keltner',
        code: 'KELTNER',
        name: 'Keltner 肯特纳通道',
        icon: 'mdi-arrow-expand-vertical',
        description: 'EMA 上下加减若干倍 ATR 的通道',
        parameters: [period(20), float('multiplier', 'ATR 倍数', 2)],
        outputs: BAND_LINES,
      },
      { id: 'donchian', code: 'DONCHIAN', name: 'Donchian 唐奇安通道', icon: 'mdi-arrow-expand-vertical', description: 'N 根最高价与最低价构成的通道，突破上轨为强势', parameters: [period(20)], outputs: BAND_LINES },
      { id: 'atr', code: 'ATR', name: 'ATR 真实波幅', icon: 'mdi-pulse', description: '平均真实波动幅度，常用于止损距离', parameters: [period(14)] },
      { id: 'stddev', code: 'STDDEV', name: 'StdDev 标准差', icon: 'mdi-sigma', description: '收盘价的标准差，衡量波动大小', parameters: [period(20)] },
      {
        id: 'hv',
        code: 'HISTORICAL_VOLATILITY',
        name: 'HV 历史波动率',
        icon: 'mdi-sigma',
        description: '对数收益率标准差的年化值',
        parameters: [period(20), int('annual_days', '年化天数', 252)],
      },
    ],
  },
  {
    category: '成交量指标',
    icon: 'mdi-chart-bar',
    items: [
      { id: 'vol', code: 'VOL', name: 'VOL 均量', icon: 'mdi-chart-bar', description: '最近 N 根成交量的平均', parameters: [period(20)] },
      {
        id: 'volume_breakout',
        code: 'VOLUME_BREAKOUT',
        name: '放量突破',
        icon: 'mdi-chart-bar-stacked',
        description: '短期均量相对长期均量的倍数，大于 1 表示放量',
        parameters: [int('short_period', '短期均量', 14), int('long_period', '长期均量', 30)],
      },
      { id: 'obv', code: 'OBV', name: 'OBV 能量潮', icon: 'mdi-waves', description: '上涨日累加、下跌日累减成交量', parameters: [] },
      { id: 'ad', code: 'AD', name: 'A/D 累积派发', icon: 'mdi-waves', description: '按收盘位置加权累积成交量', parameters: [] },
      { id: 'cmf', code: 'CMF', name: 'CMF 蔡金资金流', icon: 'mdi-cash-multiple', description: 'N 根内资金流量与成交量之比', parameters: [period(20)] },
      { id: 'mfi', code: 'MFI', name: 'MFI 资金流量', icon: 'mdi-cash-multiple', description: '结合成交量的 RSI，80 以上超买、20 以下超卖', parameters: [period(14)] },
      { id: 'vwap', code: 'VWAP', name: 'VWAP 成交量加权均价', icon: 'mdi-scale-balance', description: '以成交量加权的累计均价', parameters: [] },
    ],
  },
  {
    category: '国内经典',
    icon: 'mdi-star-outline',
    items: [
      { id: 'bias', code: 'BIAS', name: 'BIAS 乖离率', icon: 'mdi-arrow-split-horizontal', description: '收盘价偏离均线的百分比', formula: 'BIAS = (C − MA) / MA × 100', parameters: [period(6)] },
      {
        id: 'dma',
        code: 'DMA',
        name: 'DMA 平行线差',
        icon: 'mdi-chart-timeline-variant',
        description: '短期均线与长期均线之差（DIF）及其均线（AMA）',
        parameters: [int('fast_period', '短期均线', 10), int('slow_period', '长期均线', 50), int('signal_period', 'AMA 周期', 10)],
        outputs: [
          { key: 'dif', label: 'DIF' },
          { key: 'ama', label: 'AMA' },
        ],
      },
      {
        id: 'bbi',
        code: 'BBI',
        name: 'BBI 多空指标',
        icon: 'mdi-chart-line-variant',
        description: '四条不同周期均线的平均',
        formula: 'BBI = (MA1 + MA2 + MA3 + MA4) / 4',
        parameters: [int('period', '均线1', 3), int('fast', '均线2', 6), int('slow', '均线3', 12), int('signal', '均线4', 24)],
      },
      { id: 'psy', code: 'PSY', name: 'PSY 心理线', icon: 'mdi-head-cog-outline', description: 'N 根内上涨根数的百分比', parameters: [period(12)] },
      { id: 'vr', code: 'VR', name: 'VR 成交量比率', icon: 'mdi-chart-bar', description: '上涨日与下跌日成交量之比', parameters: [period(26)] },
      {
        id: 'arbr',
        code: 'ARBR',
        name: 'ARBR 人气意愿',
        icon: 'mdi-account-group-outline',
        description: 'AR 反映人气，BR 反映买卖意愿',
        parameters: [period(26)],
        outputs: [
          { key: 'ar', label: 'AR' },
          { key: 'br', label: 'BR' },
        ],
      },
    ],
  },
]

const opt = (label: string, value: string | number | boolean): ParamOption => ({ label, value })
const enumParam = (name: string, label: string, def: unknown, options: ParamOption[], extra: Partial<CatalogParam> = {}): CatalogParam => ({
  name,
  label,
  type: 'enum',
  default: def,
  options,
  ...extra,
})
const ref = (name: string, label: string, type: ParamType, def: unknown = '', description?: string): CatalogParam => ({
  name,
  label,
  type,
  default: def,
  ...(description ? { description } : {}),
})
const bool = (name: string, label: string, def: boolean, description?: string): CatalogParam => ({
  name,
  label,
  type: 'bool',
  default: def,
  ...(description ? { description } : {}),
})
const when = (p: CatalogParam, depends_on: Record<string, unknown>): CatalogParam => ({ ...p, depends_on })

const OPERATORS = ['>', '<', '>=', '<=', '==', '!='].map((o) => opt(o, o))

const MODE_OPTIONS = [opt('按比例', 'PERCENT'), opt('按金额', 'FIXED')]
const initialPosition = [
  enumParam('initial_position_mode', '首仓方式', 'PERCENT', MODE_OPTIONS),
  when(float('initial_position', '首仓比例', 0.1, '占账户资金的比例（0–1）'), { initial_position_mode: 'PERCENT' }),
  when(float('initial_position_amount', '首仓金额', 10000, '首次买入的金额（元）'), { initial_position_mode: 'FIXED' }),
]
const cooldowns = [
  int('cooldown_after_profit', '盈利后冷却K线', 0, '盈利离场后 N 根内不再首次建仓'),
  int('cooldown_after_loss', '亏损后冷却K线', 0, '亏损离场后 N 根内不再首次建仓'),
  float('total_profit_stop_pct', '总收益止盈(%)', 0, '账户自首次建仓以来收益达到该值后停止策略；0 为关闭'),
]
const maxHold = int('max_hold_bars', '最长持有K线', 0, '持有达到 N 根后卖出；0 为不限')

export const COMPONENT_GROUPS: ComponentGroup[] = [
  {
    id: 'condition',
    category: '条件',
    icon: 'mdi-source-branch',
    items: [
      {
        id: 'cross_over',
        name: '金叉（上穿）',
        icon: 'mdi-call-made',
        description: '快线从下方穿越慢线时成立，常用于均线、MACD 金叉',
        layer: 'condition',
        category: '交叉',
        parameters: [ref('fast_line', '快线', 'indicator_line_ref'), ref('slow_line', '慢线', 'indicator_line_ref')],
      },
      {
        id: 'cross_under',
        name: '死叉（下穿）',
        icon: 'mdi-call-received',
        description: '快线从上方跌破慢线时成立',
        layer: 'condition',
        category: '交叉',
        parameters: [ref('fast_line', '快线', 'indicator_line_ref'), ref('slow_line', '慢线', 'indicator_line_ref')],
      },
      {
        id: 'compare',
        name: '比较',
        icon: 'mdi-code-greater-than',
        description: '比较两个值（指标、基础行情或数字），右侧可乘以倍数，如 成交量 > 均量 × 1.5',
        layer: 'condition',
        category: '比较',
        parameters: [
          ref('left', '左侧', 'indicator_or_value', 'Close'),
          enumParam('op', '运算符', '>', OPERATORS),
          ref('right', '右侧', 'indicator_or_value', ''),
          float('right_multiplier', '右侧倍数', 1, '右侧数值乘以该倍数；1 为不变'),
        ],
      },
      {
        id: 'in_range',
        name: '阈值区间',
        icon: 'mdi-arrow-collapse-vertical',
        description: '指标高于、低于某个阈值，或介于两个值之间',
        layer: 'condition',
        category: '阈值',
        parameters: [
          ref('indicator', '指标', 'indicator_line_ref'),
          enumParam('mode', '判断方式', 'below', [opt('低于', 'below'), opt('高于', 'above'), opt('介于', 'between')]),
          float('threshold', '阈值', 30),
          when(float('upper', '上限', 70), { mode: 'between' }),
        ],
      },
      {
        id: 'rising',
        name: '趋势抬升/回落',
        icon: 'mdi-trending-up',
        description: '指标较 N 根前抬升（或回落），可要求最小幅度',
        layer: 'condition',
        category: '趋势',
        parameters: [
          ref('indicator', '指标', 'indicator_line_ref'),
          int('lookback', '回看K线', 5),
          enumParam('direction', '方向', 'up', [opt('抬升', 'up'), opt('回落', 'down')]),
          float('min_pct', '最小幅度(%)', 0),
        ],
      },
    ],
  },
  {
    id: 'logic',
    category: '逻辑',
    icon: 'mdi-gate-and',
    items: [
      {
        id: 'and',
        name: 'AND 同时满足',
        icon: 'mdi-gate-and',
        description: '所选条件全部成立时成立',
        layer: 'logic',
        category: '组合',
        parameters: [ref('input_conditions', '输入条件', 'multi_select_conditions', [])],
      },
      {
        id: 'or',
        name: 'OR 任一满足',
        icon: 'mdi-gate-or',
        description: '所选条件任一成立时成立',
        layer: 'logic',
        category: '组合',
        parameters: [ref('input_conditions', '输入条件', 'multi_select_conditions', [])],
      },
      {
        id: 'not',
        name: 'NOT 取反',
        icon: 'mdi-gate-not',
        description: '所选条件不成立时成立',
        layer: 'logic',
        category: '组合',
        parameters: [ref('input_conditions', '输入条件', 'multi_select_conditions', [])],
      },
      {
        id: 'sequence',
        name: '序列（先后发生）',
        icon: 'mdi-ray-start-arrow',
        description: '按步骤依次满足各条件时成立，每步可设超时',
        layer: 'logic',
        category: '时序',
        parameters: [
          ref('stages', '步骤', 'stages_list', []),
          bool('reset_on_timeout', '超时后重置', true, '某一步超时后从第 1 步重新开始'),
        ],
      },
    ],
  },
  {
    id: 'signal',
    category: '信号',
    icon: 'mdi-flag-outline',
    items: [
      {
        id: 'signal_entry',
        name: '入场信号',
        icon: 'mdi-login',
        description: '所选条件或逻辑成立时买入',
        layer: 'signal',
        category: '信号',
        parameters: [
          ref('trigger_condition', '触发条件', 'condition_ref'),
          enumParam('direction', '方向', 'long', [opt('做多', 'long')]),
        ],
      },
      {
        id: 'signal_exit',
        name: '离场信号',
        icon: 'mdi-logout',
        description: '所选条件或逻辑成立时卖出',
        layer: 'signal',
        category: '信号',
        parameters: [
          ref('trigger_condition', '触发条件', 'condition_ref'),
          enumParam('direction', '方向', 'long', [opt('做多', 'long')]),
        ],
      },
    ],
  },
  {
    id: 'position',
    category: '仓位',
    icon: 'mdi-wallet-outline',
    items: [
      {
        id: 'position_fixed',
        name: '固定仓位',
        icon: 'mdi-wallet-outline',
        description: '每次入场买入固定比例，可设止盈、止损与移动止损',
        layer: 'position',
        category: '仓位策略',
        parameters: [
          float('position_pct', '仓位比例', 0.3, '占账户资金的比例（0–1）'),
          float('take_profit_pct', '止盈(%)', 0, '0 为关闭'),
          float('stop_loss_pct', '止损(%)', 0, '0 为关闭'),
          bool('trailing_stop', '移动止损', false),
          when(float('trailing_stop_pct', '移动止损(%)', 0, '自最高价回落该比例时卖出'), { trailing_stop: true }),
          maxHold,
        ],
      },
      {
        id: 'position_pyramid',
        name: '正金字塔',
        icon: 'mdi-triangle-outline',
        description: '轻仓试探，价格上涨后逐级加仓，每级递减',
        layer: 'position',
        category: '仓位策略',
        parameters: [
          ...initialPosition,
          int('level_count', '加仓层数', 3, '含首仓'),
          float('rise_interval', '加仓间隔(%)', 5, '相对首仓价每上涨该比例加仓一级'),
          float('position_decay', '仓位递减比例', 0.6, '下一级仓位 = 上一级 × 该比例'),
          float('take_profit_pct', '止盈(%)', 30),
          float('trailing_stop_pct', '移动止损(%)', 8),
          maxHold,
          ...cooldowns,
        ],
      },
      {
        id: 'position_inverse_pyramid',
        name: '倒金字塔',
        icon: 'mdi-triangle-down-outline',
        description: '价格下跌后逐级加仓，每级递增，摊低成本',
        layer: 'position',
        category: '仓位策略',
        parameters: [
          ...initialPosition,
          int('level_count', '加仓层数', 4, '含首仓'),
          float('drop_interval', '加仓间隔(%)', 5, '相对首仓价每下跌该比例加仓一级'),
          float('position_multiplier', '仓位递增倍数', 1.5, '下一级仓位 = 上一级 × 该倍数'),
          float('max_total_position', '最大总仓位', 0.8, '各级仓位合计上限（0–1）'),
          float('take_profit_pct', '止盈(%)', 30),
          float('stop_loss_pct', '止损(%)', 15),
          bool('trailing_stop', '移动止损', false),
          when(float('trailing_stop_pct', '移动止损(%)', 10), { trailing_stop: true }),
          maxHold,
          ...cooldowns,
        ],
      },
      {
        id: 'position_dca',
        name: '定投',
        icon: 'mdi-calendar-sync-outline',
        description: '触发后按固定周期买入，下跌时可加倍',
        layer: 'position',
        category: '仓位策略',
        parameters: [
          ref('trigger_condition', '启动条件', 'condition_ref', '', '不选则使用入场信号'),
          enumParam('interval_type', '定投周期', 'WEEKLY', [
            opt('每日', 'DAILY'),
            opt('每周', 'WEEKLY'),
            opt('每两周', 'BIWEEKLY'),
            opt('每月', 'MONTHLY'),
          ]),
          enumParam('invest_method', '定投方式', 'FIXED_AMOUNT', [opt('固定金额', 'FIXED_AMOUNT'), opt('固定比例', 'FIXED_PERCENT')]),
          float('invest_value', '每期金额/比例', 1000, '固定金额为元，固定比例为占账户资金的比例'),
          float('double_on_drop', '下跌加倍(%)', 10, '较上次买入价下跌该比例时本期加倍'),
          float('max_total_investment', '最大投入比例', 0.9),
          float('stop_dca_on_profit', '盈利暂停(%)', 0, '浮盈达到该比例时暂停定投；0 为关闭'),
          float('take_profit_pct', '止盈(%)', 50),
          float('stop_loss_pct', '止损(%)', 20),
          maxHold,
        ],
      },
      {
        id: 'fixed_position',
        name: '固定比例',
        icon: 'mdi-percent-outline',
        description: '每次入场按资金百分比买入',
        layer: 'position',
        category: '仓位与风控',
        parameters: [float('size', '仓位(%)', 100, '占账户资金的百分比')],
      },
      {
        id: 'stop_loss',
        name: '止损',
        icon: 'mdi-shield-alert-outline',
        description: '亏损达到设定百分比时卖出',
        layer: 'position',
        category: '仓位与风控',
        parameters: [enumParam('type', '止损方式', 'percent', [opt('百分比', 'percent')]), float('value', '止损(%)', 5)],
      },
      {
        id: 'take_profit',
        name: '止盈',
        icon: 'mdi-flag-checkered',
        description: '盈利达到设定百分比时卖出',
        layer: 'position',
        category: '仓位与风控',
        parameters: [float('value', '止盈(%)', 20)],
      },
    ],
  },
]

export interface BaseOperand {
  value: string
  label: string
}

export const BASE_OPERANDS: BaseOperand[] = [
  { value: 'Open', label: '开盘价' },
  { value: 'High', label: '最高价' },
  { value: 'Low', label: '最低价' },
  { value: 'Close', label: '收盘价' },
  { value: 'Volume', label: '成交量' },
  { value: 'pct_chg', label: '涨跌幅' },
  { value: 'amount', label: '成交额' },
]

const allIndicators = () => INDICATOR_GROUPS.flatMap((g) => g.items)
const allComponents = () => COMPONENT_GROUPS.flatMap((g) => g.items)

// The indicator entry of a document's indicator type: by id or code, any case; "sma" reads as
// "ma" and "volume_avg" as "vol".
export function findIndicator(type: string): IndicatorEntry | undefined {
  let t = (type ?? '').trim().toLowerCase()
  if (t === 'sma') t = 'ma'
  if (t === 'volume_avg') t = 'vol'
  return allIndicators().find((e) => e.id === t || e.code.toLowerCase() === t)
}

export function findComponent(id: string): ComponentEntry | undefined {
  return allComponents().find((e) => e.id === id)
}

// New component ids: "i" and a number, counting up.
let lastId = 0

export function nextComponentId(): string {
  return `i${++lastId}`
}

export function resetComponentIds(): void {
  lastId = 0
}

// After a document is loaded, new ids continue above the highest "i<n>" in it.
export function raiseComponentIds(ids: readonly unknown[]): void {
  for (const id of ids) {
    const m = typeof id === 'string' ? /^i(\d+)$/.exec(id) : null
    if (m) lastId = Math.max(lastId, Number(m[1]))
  }
}

export const sdlEditorCatalog = {
  indicatorGroups: INDICATOR_GROUPS,
  componentGroups: COMPONENT_GROUPS,
  baseOperands: BASE_OPERANDS,
  findIndicator,
  findComponent,
  nextComponentId,
  resetComponentIds,
  raiseComponentIds,
}
