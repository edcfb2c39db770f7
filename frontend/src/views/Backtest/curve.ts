// The equity curve: one geometry for the drawing on screen (SVG, 800 × 200) and the picture
// of the report (808 × 260 with a title row and a date row, drawn at twice that size).
import type { EquityPoint } from '../../bridge/jobs'

export const CURVE_WIDTH = 800
export const CURVE_HEIGHT = 200
export const LINEAR_COLOUR = '#2563EB'
export const SINGLE_COLOUR = '#1976D2'

export interface CurveLabel {
  x: number
  text: string
}

export interface CurveGeometry {
  line: string // SVG path
  area: string // SVG path down to the baseline
  baselineY: number
  points: { x: number; y: number }[]
  labels: CurveLabel[]
  low: number
  high: number
  final: number
  change: number // percent against the initial capital
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)

// The vertical range: the lowest and highest equity and the initial capital, widened by a
// tenth of the span on both sides (a hundredth of the top when flat, 0.1 when that is 0 too).
export function verticalRange(values: readonly number[], initial: number): { low: number; high: number } {
  const all = [...values, initial].filter(finite)
  let low = Math.min(...all)
  let high = Math.max(...all)
  const span = high - low
  const margin = span > 0 ? span / 10 : Math.abs(high) / 100 || 0.1
  low -= margin
  high += margin
  return { low, high }
}

// "03-05" style month and day in the zh-CN form.
export function shortDate(time: unknown): string {
  const ms = Date.parse(String(time ?? ''))
  if (!Number.isFinite(ms)) return ''
  return new Date(ms).toLocaleDateString('zh-CN', { month: '2-digit', day: '2-digit' })
}

// Up to `count` evenly spaced indexes of a list of n.
export function evenIndexes(n: number, count: number): number[] {
  if (n <= 0) return []
  const k = Math.min(count, n)
  if (k === 1) return [0]
  const out: number[] = []
  for (let i = 0; i < k; i++) {
    const at = Math.round((i * (n - 1)) / (k - 1))
    if (!out.includes(at)) out.push(at)
  }
  return out
}

export function curveGeometry(curve: readonly EquityPoint[], initial: number, width = CURVE_WIDTH, height = CURVE_HEIGHT): CurveGeometry | null {
  const pts = curve.filter((p) => finite(p?.equity))
  if (pts.length < 2) return null
  const values = pts.map((p) => p.equity)
  const { low, high } = verticalRange(values, initial)
  const y = (v: number) => height - ((v - low) / (high - low)) * height
  const x = (i: number) => (i / (pts.length - 1)) * width
  const points = pts.map((p, i) => ({ x: x(i), y: y(p.equity) }))
  const line = points.map((p, i) => `${i ? 'L' : 'M'}${p.x.toFixed(2)},${p.y.toFixed(2)}`).join(' ')
  const baselineY = y(finite(initial) ? initial : values[0])
  const area = `${line} L${width},${baselineY.toFixed(2)} L0,${baselineY.toFixed(2)} Z`
  const labels = evenIndexes(pts.length, 6).map((i) => ({ x: x(i), text: shortDate(pts[i].time) }))
  const final = values[values.length - 1]
  const change = finite(initial) && initial !== 0 ? ((final - initial) / initial) * 100 : 0
  return { line, area, baselineY, points, labels, low, high, final, change }
}

// The report's picture as a PNG data URL; "" where no canvas can be drawn.
export function curveImage(curve: readonly EquityPoint[], initial: number, colour: string, finalText: string): string {
  const geom = curveGeometry(curve, initial)
  if (!geom || typeof document === 'undefined') return ''
  const W = 808
  const H = 260
  const canvas = document.createElement('canvas')
  canvas.width = W * 2
  canvas.height = H * 2
  let ctx: CanvasRenderingContext2D | null = null
  try {
    ctx = canvas.getContext('2d')
  } catch {
    ctx = null
  }
  if (!ctx) return ''
  ctx.scale(2, 2)
  ctx.fillStyle = '#ffffff'
  ctx.fillRect(0, 0, W, H)
  const font = '"PingFang SC", "Microsoft YaHei", "Noto Sans CJK SC", sans-serif'
  ctx.textBaseline = 'middle'
  ctx.fillStyle = '#333333'
  ctx.font = `bold 13px ${font}`
  ctx.textAlign = 'left'
  ctx.fillText('资金曲线', 4, 17)
  ctx.font = `12px ${font}`
  ctx.textAlign = 'right'
  ctx.fillStyle = geom.change >= 0 ? '#2E7D32' : '#C62828'
  ctx.fillText(finalText, W - 4, 17)

  ctx.save()
  ctx.translate(4, 34)
  const area = new Path2D(geom.area)
  ctx.fillStyle = hexAlpha(colour, 0.12)
  ctx.fill(area)
  ctx.setLineDash([4, 4])
  ctx.strokeStyle = '#9e9e9e'
  ctx.lineWidth = 1
  ctx.beginPath()
  ctx.moveTo(0, geom.baselineY)
  ctx.lineTo(CURVE_WIDTH, geom.baselineY)
  ctx.stroke()
  ctx.setLineDash([])
  ctx.strokeStyle = colour
  ctx.lineWidth = 1.6
  ctx.stroke(new Path2D(geom.line))
  ctx.restore()

  ctx.fillStyle = '#757575'
  ctx.font = `11px ${font}`
  ctx.textBaseline = 'middle'
  geom.labels.forEach((l, i) => {
    ctx!.textAlign = i === 0 ? 'left' : i === geom.labels.length - 1 ? 'right' : 'center'
    ctx!.fillText(l.text, 4 + l.x, 34 + CURVE_HEIGHT + 13)
  })
  try {
    return canvas.toDataURL('image/png')
  } catch {
    return ''
  }
}

function hexAlpha(hex: string, alpha: number): string {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16))
  return `rgba(${r}, ${g}, ${b}, ${alpha})`
}
