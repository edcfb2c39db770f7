// The toolkit's own drawings: trade markers, holding bands, trade links, the rectangle tool
// and the pattern-selection box.
import type { Coordinate, OverlayFigure, OverlayTemplate } from 'klinecharts'
import { COLORS } from './tables'

export interface MarkerData {
  side: 'buy' | 'sell'
  label: string
  color: string
  tradeId: string
}

// The trade overlays each hold every mark of one drawing: a chart with hundreds of trades then
// has three overlays, not thousands, and repaints quickly. Point i of "tradeMarker" is the
// place of marks[i]; "holdingRange" takes its points in pairs; the paths of "tradeLink" take
// points[from, to).
export interface MarkersData {
  marks: MarkerData[]
}
export interface BandsData {
  color?: string
}
export interface LinksData {
  paths: { from: number; to: number; color: string }[]
}

const TRI_W = 6
const TRI_H = 9
const GAP = 4
const LABEL_ROOM = 80 // half the widest label, so a mark at the edge is still drawn

// Whether every point lies beyond the same side of the pane: nothing of it shows.
function offPane(c: readonly Coordinate[], width: number, room: number): boolean {
  return c.every((p) => p.x < -room) || c.every((p) => p.x > width + room)
}

// The figures of one marker; their key names the mark, so a click can tell which it was.
function markerFigures(c: Coordinate, d: MarkerData, key: string): OverlayFigure[] {
  const buy = d.side === 'buy'
  // Buys sit under the bar's low pointing up at it, sells over its high pointing down.
  const dir = buy ? 1 : -1
  const tip = c.y + dir * GAP
  const base = tip + dir * TRI_H
  const text = (y: number, t: string, size: number, weight: string | number): OverlayFigure => ({
    key,
    type: 'text',
    attrs: { x: c.x, y, text: t, align: 'center', baseline: buy ? 'top' : 'bottom' },
    styles: { style: 'fill', color: d.color, size, weight, backgroundColor: 'transparent', borderSize: 0, paddingLeft: 0, paddingRight: 0, paddingTop: 0, paddingBottom: 0 },
  })
  const figures: OverlayFigure[] = [
    {
      key,
      type: 'polygon',
      attrs: { coordinates: [{ x: c.x, y: tip }, { x: c.x - TRI_W, y: base }, { x: c.x + TRI_W, y: base }] },
      styles: { style: 'fill', color: d.color },
    },
    text(base + dir * 2, buy ? 'B' : 'S', 11, 'bold'),
  ]
  if (d.label) figures.push(text(base + dir * 15, d.label, 10, 'normal'))
  return figures
}

export const MARK_KEY = 'mark:'
export const markIndex = (figureKey: string | undefined) =>
  figureKey?.startsWith(MARK_KEY) ? Number(figureKey.slice(MARK_KEY.length)) : -1

export const tradeMarker: OverlayTemplate<MarkersData> = {
  name: 'tradeMarker',
  totalStep: 2,
  lock: true,
  needDefaultPointFigure: false,
  needDefaultXAxisFigure: false,
  needDefaultYAxisFigure: false,
  createPointFigures: ({ coordinates, overlay, bounding }) => {
    const marks = overlay.extendData?.marks ?? []
    const out: OverlayFigure[] = []
    coordinates.forEach((c, i) => {
      if (marks[i] && !offPane([c], bounding.width, LABEL_ROOM)) out.push(...markerFigures(c, marks[i], `${MARK_KEY}${i}`))
    })
    return out
  },
}

// The pane's full height between two bars, both bars included.
function fullHeightBand(a: Coordinate, b: Coordinate, height: number, halfBar: number) {
  const x = Math.min(a.x, b.x) - halfBar
  return { x, y: 0, width: Math.max(a.x, b.x) + halfBar - x, height }
}

export const holdingRange: OverlayTemplate<BandsData> = {
  name: 'holdingRange',
  totalStep: 3,
  lock: true,
  zLevel: -1,
  needDefaultPointFigure: false,
  needDefaultXAxisFigure: false,
  needDefaultYAxisFigure: false,
  createPointFigures: ({ coordinates, bounding, overlay, chart }) => {
    const half = chart.getBarSpace().halfBar
    const color = overlay.extendData?.color ?? COLORS.holding
    const out: OverlayFigure[] = []
    for (let i = 0; i + 1 < coordinates.length; i += 2) {
      const pair = [coordinates[i], coordinates[i + 1]]
      if (offPane(pair, bounding.width, half)) continue
      out.push({ type: 'rect', attrs: fullHeightBand(pair[0], pair[1], bounding.height, half), styles: { style: 'fill', color }, ignoreEvent: true })
    }
    return out
  },
}

export const tradeLink: OverlayTemplate<LinksData> = {
  name: 'tradeLink',
  totalStep: 3,
  lock: true,
  needDefaultPointFigure: false,
  needDefaultXAxisFigure: false,
  needDefaultYAxisFigure: false,
  createPointFigures: ({ coordinates, overlay, bounding }) => {
    const out: OverlayFigure[] = []
    for (const p of overlay.extendData?.paths ?? []) {
      const path = coordinates.slice(p.from, p.to)
      if (path.length < 2 || offPane(path, bounding.width, 0)) continue
      out.push({ type: 'line', attrs: { coordinates: path }, styles: { style: 'dashed', dashedValue: [4, 3], size: 1, color: p.color }, ignoreEvent: true })
    }
    return out
  },
}

export const rectTool: OverlayTemplate = {
  name: 'rect',
  totalStep: 3,
  needDefaultPointFigure: true,
  needDefaultXAxisFigure: true,
  needDefaultYAxisFigure: true,
  createPointFigures: ({ coordinates }) => {
    if (coordinates.length < 2) return []
    const [a, b] = coordinates
    return [
      {
        type: 'rect',
        attrs: { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(a.x - b.x), height: Math.abs(a.y - b.y) },
        styles: { style: 'stroke_fill', color: 'rgba(37,99,235,0.08)', borderColor: COLORS.primary, borderSize: 1 },
      },
    ]
  },
}

// Bars between two points, both ends counted.
export function barsBetween(a: number | undefined, b: number | undefined): number {
  if (a === undefined || b === undefined) return 0
  return Math.abs(b - a) + 1
}

export const patternBox: OverlayTemplate = {
  name: 'patternBox',
  totalStep: 3,
  needDefaultPointFigure: false,
  needDefaultXAxisFigure: false,
  needDefaultYAxisFigure: false,
  createPointFigures: ({ coordinates, bounding, overlay, chart }) => {
    if (coordinates.length < 2) return []
    const band = fullHeightBand(coordinates[0], coordinates[1], bounding.height, chart.getBarSpace().halfBar)
    const count = barsBetween(overlay.points[0]?.dataIndex, overlay.points[1]?.dataIndex)
    return [
      {
        type: 'rect',
        attrs: band,
        styles: { style: 'stroke_fill', color: 'rgba(124,58,237,0.10)', borderColor: COLORS.purple, borderSize: 1, borderStyle: 'dashed', borderDashedValue: [4, 3] },
      },
      {
        type: 'text',
        attrs: { x: band.x + band.width / 2, y: 6, text: `${count}根K线`, align: 'center', baseline: 'top' },
        styles: { color: '#ffffff', backgroundColor: COLORS.purple, size: 11, borderRadius: 3, paddingLeft: 4, paddingRight: 4, paddingTop: 2, paddingBottom: 2 },
      },
    ]
  },
}

export const TOOLKIT_OVERLAYS = [tradeMarker, holdingRange, tradeLink, rectTool, patternBox] as OverlayTemplate[]
