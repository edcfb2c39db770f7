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

const TRI_W = 6
const TRI_H = 9
const GAP = 4

export const tradeMarker: OverlayTemplate<MarkerData> = {
  name: 'tradeMarker',
  totalStep: 2,
  lock: true,
  needDefaultPointFigure: false,
  needDefaultXAxisFigure: false,
  needDefaultYAxisFigure: false,
  createPointFigures: ({ coordinates, overlay }) => {
    const c = coordinates[0]
    const d = overlay.extendData
    if (!c || !d) return []
    const buy = d.side === 'buy'
    // Buys sit under the bar's low pointing up at it, sells over its high pointing down.
    const dir = buy ? 1 : -1
    const tip = c.y + dir * GAP
    const base = tip + dir * TRI_H
    const text = (y: number, t: string, size: number, weight: string | number): OverlayFigure => ({
      type: 'text',
      attrs: { x: c.x, y, text: t, align: 'center', baseline: buy ? 'top' : 'bottom' },
      styles: { style: 'fill', color: d.color, size, weight, backgroundColor: 'transparent', borderSize: 0, paddingLeft: 0, paddingRight: 0, paddingTop: 0, paddingBottom: 0 },
    })
    const figures: OverlayFigure[] = [
      {
        type: 'polygon',
        attrs: { coordinates: [{ x: c.x, y: tip }, { x: c.x - TRI_W, y: base }, { x: c.x + TRI_W, y: base }] },
        styles: { style: 'fill', color: d.color },
      },
      text(base + dir * 2, buy ? 'B' : 'S', 11, 'bold'),
    ]
    if (d.label) figures.push(text(base + dir * 15, d.label, 10, 'normal'))
    return figures
  },
}

// The pane's full height between two bars, both bars included.
function fullHeightBand(c: Coordinate[], height: number, halfBar: number) {
  const x = Math.min(c[0].x, c[1].x) - halfBar
  return { x, y: 0, width: Math.max(c[0].x, c[1].x) + halfBar - x, height }
}

export const holdingRange: OverlayTemplate<{ color?: string }> = {
  name: 'holdingRange',
  totalStep: 3,
  lock: true,
  zLevel: -1,
  needDefaultPointFigure: false,
  needDefaultXAxisFigure: false,
  needDefaultYAxisFigure: false,
  createPointFigures: ({ coordinates, bounding, overlay, chart }) => {
    if (coordinates.length < 2) return []
    return [
      {
        type: 'rect',
        attrs: fullHeightBand(coordinates, bounding.height, chart.getBarSpace().halfBar),
        styles: { style: 'fill', color: overlay.extendData?.color ?? COLORS.holding },
        ignoreEvent: true,
      },
    ]
  },
}

export const tradeLink: OverlayTemplate<{ color: string }> = {
  name: 'tradeLink',
  totalStep: 3,
  lock: true,
  needDefaultPointFigure: false,
  needDefaultXAxisFigure: false,
  needDefaultYAxisFigure: false,
  createPointFigures: ({ coordinates, overlay }) =>
    coordinates.length < 2
      ? []
      : [
          {
            type: 'line',
            attrs: { coordinates },
            styles: { style: 'dashed', dashedValue: [4, 3], size: 1, color: overlay.extendData?.color ?? COLORS.primary },
            ignoreEvent: true,
          },
        ],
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
    const band = fullHeightBand(coordinates, bounding.height, chart.getBarSpace().halfBar)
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
