// The trade overlays of a chart: holding bands, buy and sell markers and the dashed links
// between a trade's fills and its exit, all in one overlay group. The plan is worked out
// apart from the chart so that it can be checked without one.
import type { Chart, OverlayCreate } from 'klinecharts'
import { formatAmount, signedAmount, signedPercent } from './format'
import { markIndex, type LinksData, type MarkerData, type MarkersData } from './overlays'
import { COLORS } from './tables'
import type { ChartBar, ChartFill, ChartTrade, PriceMode } from './types'

export const TRADE_GROUP = 'trade-marks'
const DAY = 86_400_000
const NEAR_DAYS = 4

export interface DrawOptions {
  markers?: boolean
  ranges?: boolean
  links?: boolean
  until?: number // replay cut-off (milliseconds)
  adjMode?: PriceMode
  lang?: 'zh' | 'en'
}

interface PlanPoint {
  index: number
  timestamp: number
  value: number
}

export type PlannedOverlay =
  | { name: 'holdingRange'; points: PlanPoint[]; tradeId: string }
  | { name: 'tradeMarker'; points: PlanPoint[]; data: MarkerData }
  | { name: 'tradeLink'; points: PlanPoint[]; color: string; tradeId: string }

const dayNumber = (ms: number) => {
  const d = new Date(ms)
  return Math.round(new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime() / DAY)
}
const sameDay = (a: number, b: number) => dayNumber(a) === dayNumber(b)

// The bar a time falls on: the last bar at or before it, or the next bar when that one is on
// the time's day and the earlier one is not; none when the bar found is more than 4 days
// earlier, or later and on another day.
export function barIndexAt(bars: readonly ChartBar[], t: number): number {
  let lo = 0
  let hi = bars.length
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (bars[mid].timestamp <= t) lo = mid + 1
    else hi = mid
  }
  let i = lo - 1
  if (i < 0) return bars.length && sameDay(bars[0].timestamp, t) ? 0 : -1
  if (!sameDay(bars[i].timestamp, t) && i + 1 < bars.length && sameDay(bars[i + 1].timestamp, t)) i++
  if (bars[i].timestamp <= t && t - bars[i].timestamp > NEAR_DAYS * DAY) return -1
  return i
}

// A fill's or exit's price in the chart's price mode, with the bar's factor where one side of
// the pair is missing.
export function modePrice(p: { price?: number; raw?: number; adj?: number }, factor: number, mode?: PriceMode): number | undefined {
  const f = factor > 0 ? factor : 1
  if (mode === 'hfq') return p.adj ?? (p.raw !== undefined ? p.raw * f : p.price !== undefined ? p.price * f : undefined)
  if (mode === 'none') return p.raw ?? p.price ?? (p.adj !== undefined ? p.adj / f : undefined)
  return p.price
}

export function planTradeMarks(trades: readonly ChartTrade[], bars: readonly ChartBar[], opts: DrawOptions = {}): PlannedOverlay[] {
  const out: PlannedOverlay[] = []
  if (!bars.length) return out
  const { markers = true, ranges = true, links = true, lang = 'zh' } = opts
  const last = bars[bars.length - 1].timestamp
  const cut = opts.until !== undefined && opts.until < last ? opts.until : last
  const atEnd = cut === last
  const shown = (t: number | undefined) =>
    t !== undefined && t > 0 && (t <= cut || sameDay(t, cut) || (atEnd && dayNumber(t) <= dayNumber(last) + NEAR_DAYS))
  const point = (i: number, value: number): PlanPoint => ({ index: i, timestamp: bars[i].timestamp, value })

  const sorted = [...trades].sort((a, b) => a.entryTime - b.entryTime)
  for (const trade of sorted) {
    if (!shown(trade.entryTime)) break
    const fills: ChartFill[] = trade.fills.filter((f) => shown(f.timestamp))
    const exitShown = !trade.open && shown(trade.exitTime)
    const exitIndex = exitShown ? barIndexAt(bars, trade.exitTime!) : -1
    const firstIndex = barIndexAt(bars, (trade.fills[0]?.timestamp ?? trade.entryTime))

    if (ranges && !trade.markOnly && firstIndex >= 0) {
      const end = exitIndex >= 0 ? exitIndex : barIndexAt(bars, cut)
      if (end >= 0) out.push({ name: 'holdingRange', points: [point(firstIndex, bars[firstIndex].high), point(end, bars[end].high)], tradeId: trade.id })
    }

    const linkPoints: PlanPoint[] = []
    for (const f of fills) {
      const i = barIndexAt(bars, f.timestamp)
      if (i < 0) continue
      const price = modePrice(f, bars[i].adjFactor, opts.adjMode) ?? bars[i].close
      linkPoints.push(point(i, price))
      if (markers) {
        out.push({ name: 'tradeMarker', points: [point(i, bars[i].low)], data: { side: 'buy', label: formatAmount(f.amount, lang), color: COLORS.primary, tradeId: trade.id } })
      }
    }
    if (exitIndex >= 0) {
      const price = modePrice({ price: trade.exitPrice, raw: trade.exitRaw, adj: trade.exitAdj }, bars[exitIndex].adjFactor, opts.adjMode) ?? bars[exitIndex].close
      linkPoints.push(point(exitIndex, price))
      if (markers) {
        const label = [formatAmount(trade.sellAmount, lang), signedAmount(trade.pnl, lang), signedPercent(trade.pnlPct)].filter(Boolean).join('  ')
        const color = trade.pnl === undefined && trade.pnlPct === undefined ? COLORS.unknown : (trade.pnl ?? trade.pnlPct!) > 0 ? COLORS.up : COLORS.down
        out.push({ name: 'tradeMarker', points: [point(exitIndex, bars[exitIndex].high)], data: { side: 'sell', label, color, tradeId: trade.id } })
      }
      if (links) {
        const path = linkPoints.filter((p, k) => k === 0 || p.index !== linkPoints[k - 1].index || p.value !== linkPoints[k - 1].value)
        if (path.length >= 2) {
          const color = (trade.pnl ?? trade.pnlPct ?? 0) > 0 ? COLORS.up : COLORS.down
          out.push({ name: 'tradeLink', points: path, color, tradeId: trade.id })
        }
      }
    }
  }
  return out
}

export interface TradeMarks {
  draw(trades: readonly ChartTrade[], bars: readonly ChartBar[], opts?: DrawOptions): void
  clear(): void
  focus(trade: Pick<ChartTrade, 'entryTime'>): void
}

export function useTradeMarks(chart: () => Chart | null | undefined, { onSelect }: { onSelect?: (tradeId: string) => void } = {}): TradeMarks {
  const clear = () => chart()?.removeOverlay({ groupId: TRADE_GROUP })
  return {
    clear,
    draw(trades, bars, opts = {}) {
      const c = chart()
      if (!c) return
      clear()
      const plan = planTradeMarks(trades, bars, opts)
      const at = (q: PlanPoint) => ({ dataIndex: q.index, timestamp: q.timestamp, value: q.value })
      const markers: MarkerData[] = []
      const markerPoints: ReturnType<typeof at>[] = []
      const bandPoints: ReturnType<typeof at>[] = []
      const linkPoints: ReturnType<typeof at>[] = []
      const paths: LinksData['paths'] = []
      for (const p of plan) {
        if (p.name === 'tradeMarker') {
          markers.push(p.data)
          markerPoints.push(at(p.points[0]))
        } else if (p.name === 'holdingRange') {
          bandPoints.push(at(p.points[0]), at(p.points[1]))
        } else {
          paths.push({ from: linkPoints.length, to: linkPoints.length + p.points.length, color: p.color })
          linkPoints.push(...p.points.map(at))
        }
      }
      const creates: OverlayCreate[] = []
      if (bandPoints.length) creates.push({ name: 'holdingRange', groupId: TRADE_GROUP, lock: true, zLevel: -1, points: bandPoints, extendData: {} })
      if (linkPoints.length) creates.push({ name: 'tradeLink', groupId: TRADE_GROUP, lock: true, points: linkPoints, extendData: { paths } })
      if (markerPoints.length) {
        creates.push({
          name: 'tradeMarker',
          groupId: TRADE_GROUP,
          lock: true,
          points: markerPoints,
          extendData: { marks: markers },
          onClick: (e) => {
            const mark = markers[markIndex(e.figure?.key)]
            if (mark) onSelect?.(mark.tradeId)
          },
        })
      }
      if (creates.length) c.createOverlay(creates)
    },
    focus(trade) {
      chart()?.scrollToTimestamp(trade.entryTime, 200)
    },
  }
}

// How many marks (bands, markers and links) a chart shows.
export function shownMarks(c: Chart): number {
  return c.getOverlays({ groupId: TRADE_GROUP }).reduce((n, o) => {
    const d = o.extendData as Partial<MarkersData & LinksData> | undefined
    if (o.name === 'tradeMarker') return n + (d?.marks?.length ?? 0)
    if (o.name === 'tradeLink') return n + (d?.paths?.length ?? 0)
    return n + Math.floor(o.points.length / 2)
  }, 0)
}
