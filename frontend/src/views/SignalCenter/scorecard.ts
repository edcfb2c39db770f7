// The score card of the closed holdings, its share text and its poster (a 1080 × 760 card
// drawn at twice the resolution).
import { normalizeDateKey } from '../../stores/dates'

type Translate = (key: string, params?: Record<string, unknown>) => string

export interface ClosedTrade {
  pnl: number // percent
  date: string // exit date, else entry date
}

export interface ScoreCard {
  trades: number
  wins: number
  losses: number
  winRate: string
  avg: string
  ratio: string
  streak: number
  best: string
  worst: string
  range: string
  rangeEnd: string
}

export const signedPct = (v: number) => `${v > 0 ? '+' : ''}${v.toFixed(1)}%`

// `trades` in the order of the closed list (most recently updated first).
export function scoreCard(trades: readonly ClosedTrade[], t: Translate): ScoreCard {
  const pnls = trades.map((x) => x.pnl)
  const gains = pnls.filter((p) => p > 0)
  const losses = pnls.filter((p) => p < 0)
  const sumGains = gains.reduce((a, b) => a + b, 0)
  const sumLosses = losses.reduce((a, b) => a + b, 0)
  let streak = 0
  let run = 0
  for (const p of pnls) {
    run = p > 0 ? run + 1 : 0
    streak = Math.max(streak, run)
  }
  const dates = trades.map((x) => normalizeDateKey(x.date)).filter(Boolean).sort()
  const first = dates[0] ?? ''
  const last = dates[dates.length - 1] ?? ''
  let ratio = '—'
  if (losses.length) ratio = (sumGains / Math.abs(sumLosses)).toFixed(1)
  else if (gains.length) ratio = t('scorecard.noLoss')
  const n = pnls.length
  return {
    trades: n,
    wins: gains.length,
    losses: losses.length,
    winRate: n ? `${Math.round((gains.length / n) * 100)}%` : '—',
    avg: n ? signedPct(pnls.reduce((a, b) => a + b, 0) / n) : '—',
    ratio,
    streak,
    best: n ? signedPct(Math.max(...pnls)) : '—',
    worst: n ? signedPct(Math.min(...pnls)) : '—',
    range: !first ? '—' : first === last ? first : `${first} ~ ${last}`,
    rangeEnd: last,
  }
}

export function shareText(card: ScoreCard, t: Translate): string {
  return t('scorecard.shareText', {
    rate: card.winRate,
    wins: card.wins,
    losses: card.losses,
    trades: card.trades,
    avg: card.avg,
    ratio: card.ratio,
    streak: card.streak,
    best: card.best,
    worst: card.worst,
    range: card.range,
  })
}

export const posterName = (card: ScoreCard) => `lanquant-score-${card.rangeEnd || 'card'}.png`

export const POSTER_WIDTH = 1080
export const POSTER_HEIGHT = 760
const SCALE = 2

function roundRect(g: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number) {
  g.beginPath()
  g.moveTo(x + r, y)
  g.arcTo(x + w, y, x + w, y + h, r)
  g.arcTo(x + w, y + h, x, y + h, r)
  g.arcTo(x, y + h, x, y, r)
  g.arcTo(x, y, x + w, y, r)
  g.closePath()
}

// The poster as a PNG data address, or "" where the page cannot draw.
export function drawPoster(card: ScoreCard, t: Translate, doc: Document = document): string {
  const canvas = doc.createElement('canvas')
  canvas.width = POSTER_WIDTH * SCALE
  canvas.height = POSTER_HEIGHT * SCALE
  const g = canvas.getContext('2d')
  if (!g) return ''
  g.scale(SCALE, SCALE)
  const font = (size: number, weight = 400) => `${weight} ${size}px "Noto Sans CJK SC", "PingFang SC", "Microsoft YaHei", sans-serif`

  const bg = g.createLinearGradient(0, 0, POSTER_WIDTH, POSTER_HEIGHT)
  bg.addColorStop(0, '#0f172a')
  bg.addColorStop(1, '#1e293b')
  g.fillStyle = bg
  g.fillRect(0, 0, POSTER_WIDTH, POSTER_HEIGHT)

  // The badge with the mark, the title and the product line.
  g.fillStyle = '#2563eb'
  roundRect(g, 64, 56, 72, 72, 18)
  g.fill()
  g.fillStyle = '#ffffff'
  g.font = font(40, 700)
  g.textAlign = 'center'
  g.textBaseline = 'middle'
  g.fillText(t('scorecard.mark'), 100, 93)
  g.textAlign = 'left'
  g.textBaseline = 'alphabetic'
  g.font = font(34, 700)
  g.fillText(t('scorecard.title'), 160, 88)
  g.fillStyle = '#94a3b8'
  g.font = font(22)
  g.fillText(t('scorecard.product'), 160, 122)
  const tag = t('scorecard.tag')
  g.font = font(20, 600)
  const tagWidth = g.measureText(tag).width + 32
  g.strokeStyle = '#38bdf8'
  g.lineWidth = 2
  roundRect(g, POSTER_WIDTH - 64 - tagWidth, 70, tagWidth, 44, 22)
  g.stroke()
  g.fillStyle = '#38bdf8'
  g.fillText(tag, POSTER_WIDTH - 64 - tagWidth + 16, 99)

  // The win rate in large type with the date range.
  g.fillStyle = '#cbd5e1'
  g.font = font(26)
  g.fillText(t('scorecard.winRate'), 64, 214)
  g.fillStyle = '#f8fafc'
  g.font = font(120, 800)
  g.fillText(card.winRate, 60, 340)
  g.fillStyle = '#94a3b8'
  g.font = font(22)
  g.fillText(`${t('scorecard.range')} ${card.range}`, 64, 384)

  // Six tiles.
  const tiles: [string, string][] = [
    [t('scorecard.trades'), String(card.trades)],
    [t('scorecard.avg'), card.avg],
    [t('scorecard.ratio'), card.ratio],
    [t('scorecard.streak'), String(card.streak)],
    [t('scorecard.wins'), String(card.wins)],
    [t('scorecard.losses'), String(card.losses)],
  ]
  const tileW = (POSTER_WIDTH - 128 - 2 * 24) / 3
  const tileH = 130
  tiles.forEach(([label, value], i) => {
    const x = 64 + (i % 3) * (tileW + 24)
    const y = 430 + Math.floor(i / 3) * (tileH + 24)
    g.fillStyle = 'rgba(148, 163, 184, 0.12)'
    roundRect(g, x, y, tileW, tileH, 16)
    g.fill()
    g.fillStyle = '#94a3b8'
    g.font = font(22)
    g.fillText(label, x + 24, y + 42)
    g.fillStyle = '#f8fafc'
    g.font = font(44, 700)
    g.fillText(value, x + 24, y + 100)
  })
  return canvas.toDataURL('image/png')
}
