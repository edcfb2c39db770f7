// The one reading of a monitor hit's phase and add level, and of whether the user has
// something to do about it, for the badge, the home view and the signal centre alike.
import { normalizeDateKey } from './dates'

export interface Hit {
  time?: string
  signal?: string // "entry", "exit" or "add"
  symbol?: string
  status?: string
  task_id?: string
  indicator_values?: Record<string, number> | null
}

export interface HoldingLike {
  pyramid_level?: number
}

export type HitPhase = 'preview' | 'confirmed' | 'expired' | 'applied'

export type IsHeld = (taskId: string, symbol: string) => boolean
export type GetHolding = (taskId: string, symbol: string) => HoldingLike | null | undefined

const positive = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0
const value = (hit: Hit, key: string) => hit.indicator_values?.[key]

export function hitPhase(hit: Hit): HitPhase {
  const s = hit.status
  return s === 'preview' || s === 'expired' || s === 'applied' ? s : 'confirmed'
}

export function targetAddLevel(hit: Hit): number {
  const level = value(hit, 'add_level')
  return positive(level) ? level : 2
}

export function holdingLevel(holding: HoldingLike): number {
  return positive(holding.pyramid_level) ? holding.pyramid_level : 1
}

export function addMultiple(hit: Hit): number {
  const mult = value(hit, 'add_mult')
  if (positive(mult)) return mult
  const add = value(hit, 'add_frac')
  const first = value(hit, 'first_frac')
  return positive(add) && positive(first) ? add / first : 0
}

export function addMultipleText(hit: Hit): string {
  const m = addMultiple(hit)
  if (m === 0) return ''
  const one = Math.round(m * 10) / 10
  return Number.isInteger(one) ? String(one) : one.toFixed(1)
}

export function canAdd(holding: HoldingLike | null | undefined, hit: Hit): boolean {
  return !!holding && hit.status !== 'applied' && holdingLevel(holding) < targetAddLevel(hit)
}

export function isActionable(hit: Hit, taskId: string, isHeld: IsHeld, getHolding: GetHolding): boolean {
  if (hitPhase(hit) !== 'confirmed') return false
  const symbol = hit.symbol ?? ''
  switch (hit.signal) {
    case 'exit':
      return isHeld(taskId, symbol)
    case 'add':
      return isHeld(taskId, symbol) && canAdd(getHolding(taskId, symbol), hit)
    case 'entry':
      return !isHeld(taskId, symbol)
    default:
      return false
  }
}

export type HitGroups = Record<string, readonly Hit[]> | Map<string, readonly Hit[]>

const entries = (groups: HitGroups) => (groups instanceof Map ? [...groups.entries()] : Object.entries(groups))

// The actionable hits of the latest date. Without a latest date (the market query failed) the
// newest day among the hits stands in, so the count still shows the last trade day.
export function countActionable(groups: HitGroups, latestDate: string, isHeld: IsHeld, getHolding: GetHolding): number {
  let day = normalizeDateKey(latestDate)
  if (!day) {
    for (const [, hits] of entries(groups)) {
      for (const h of hits) {
        const k = normalizeDateKey(h.time)
        if (k > day) day = k
      }
    }
  }
  if (!day) return 0
  let n = 0
  for (const [taskId, hits] of entries(groups)) {
    for (const h of hits) if (normalizeDateKey(h.time) === day && isActionable(h, taskId, isHeld, getHolding)) n++
  }
  return n
}
