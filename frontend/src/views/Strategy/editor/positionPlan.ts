// The capital plan of a pyramid position: what the first buy and the planned add-ons take of an
// assumed account, whether one lot is affordable, and the errors and warnings the editor shows.
// The account is 100000 yuan and a lot 100 shares; a first buy of less than 5 yuan a share per
// lot cannot buy anything, and below 30 it misses most of the market.

export const PLAN_CAPITAL = 100000
export const LOT_SHARES = 100
export const MIN_LOT_PRICE = 5
export const COMFORT_LOT_PRICE = 30

export const PYRAMID_TYPES = ['position_pyramid', 'position_inverse_pyramid'] as const

export const isPyramid = (type: string) => (PYRAMID_TYPES as readonly string[]).includes(type)

export interface PositionPlan {
  firstBuy: number
  reserve: number
  lotPriceLimit: number
  affordable: boolean
  capped: boolean
  firstExceedsMax: boolean
  summary: string
  errors: string[]
  warnings: string[]
}

const given = (v: unknown) => v !== undefined && v !== null && v !== ''
const num = (v: unknown): number => (given(v) ? Number(v) : NaN)
const inUnit = (v: number) => v > 0 && v <= 1

export function positionPlan(type: string, params: Record<string, unknown>): PositionPlan {
  const inverse = type === 'position_inverse_pyramid'
  const capital = PLAN_CAPITAL
  const mode = given(params.initial_position_mode) ? String(params.initial_position_mode).toUpperCase() : 'PERCENT'
  const levelRaw = Math.trunc(num(params.level_count))
  const levels = Number.isFinite(levelRaw) ? Math.max(1, levelRaw) : inverse ? 4 : 3
  const factorRaw = num(inverse ? params.position_multiplier : params.position_decay)
  const factor = factorRaw > 0 ? factorRaw : inverse ? 1.5 : 0.6
  const maxRaw = num(params.max_total_position)
  const maxTotal = inUnit(maxRaw) ? maxRaw : 1

  let first: number
  let reserve = 0
  const amount = num(params.initial_position_amount)
  const share = num(params.initial_position)
  if (mode === 'FIXED') {
    first = Math.min(Math.max(Number.isFinite(amount) ? amount : 0, 0), capital)
    let level = first
    for (let i = 1; i < levels; i++) reserve += (level *= factor)
  } else {
    first = share > 0 ? capital * share : 0
    let level = first
    for (let i = 1; i < levels; i++) reserve += (level *= factor)
  }
  const uncapped = first + reserve
  const cap = capital * maxTotal
  if (first > cap) {
    first = cap
    reserve = 0
  } else {
    reserve = Math.min(reserve, cap - first)
  }
  first = Math.max(first, 0)
  reserve = Math.max(reserve, 0)

  const lotPriceLimit = first > 0 ? first / LOT_SHARES : 0
  const affordable = lotPriceLimit >= MIN_LOT_PRICE
  const capped = uncapped - cap > 0.000001 * capital
  const firstExceedsMax = mode === 'FIXED' ? amount > cap : share > maxTotal + 1e-9

  const pct = (v: number) => ((v / capital) * 100).toFixed(1)
  const summary =
    `首仓 ${pct(first)}%（¥${Math.round(first)}）· 预留加仓 ${pct(reserve)}% · 合计 ${pct(first + reserve)}%` +
    ` · 约可买一手 ≤¥${lotPriceLimit.toFixed(0)}`

  const errors: string[] = []
  if (!Number.isFinite(levelRaw) || levelRaw < 1) errors.push('加仓层数至少为 1')
  if (mode === 'FIXED') {
    if (!(amount > 0)) errors.push('首次建仓金额必须大于 0')
  } else if (!inUnit(share)) {
    errors.push('首次建仓比例须在 0–1 之间且大于 0')
  }
  if (given(params.max_total_position) && !inUnit(maxRaw)) errors.push('最大总仓位须在 0–1 之间')
  if (inverse && given(params.position_multiplier) && !(factorRaw >= 1)) errors.push('仓位递增倍数须 ≥ 1')
  if (!inverse && given(params.position_decay) && !inUnit(factorRaw)) errors.push('仓位递减比例须在 0–1 之间')
  if (first <= 0) errors.push('按当前参数首仓资金为 0，无法买入任何股票')
  else if (!affordable) {
    errors.push(`按默认资金 ${capital / 10000} 万估算，首仓约 ¥${Math.round(first)}，买不起一手（需股价 ≲ ¥${MIN_LOT_PRICE}）`)
  }
  if (firstExceedsMax) errors.push('首次建仓已超过最大总仓位，请调低首仓或提高最大总仓位')

  const warnings: string[] = []
  if (affordable && lotPriceLimit < COMFORT_LOT_PRICE) {
    warnings.push(`首仓偏紧：约可买一手股价 ≤ ¥${lotPriceLimit.toFixed(0)} 的股票，中高价股可能仍无法成交`)
  }
  if (capped && affordable && !firstExceedsMax) {
    const t = Math.round((uncapped / capital) * 100)
    const m = Math.round(maxTotal * 100)
    warnings.push(`计划加仓合计约 ${t}%，超过上限 ${m}%，实际只会保留部分加仓预留`)
  }
  return { firstBuy: first, reserve, lotPriceLimit, affordable, capped, firstExceedsMax, summary, errors, warnings }
}
