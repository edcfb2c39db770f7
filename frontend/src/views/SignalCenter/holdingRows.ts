// The holdings tab's rows and figures from the holdings store.
import type { HoldingView } from '../../bridge'
import { daysBetween } from '../../stores/dates'
import type { HoldingsStore } from '../../stores/holdings'
import { formatPricePair } from '../../stores/numbers'
import { holdingLevel } from '../../stores/signals'
import { codeOf } from './inbox'
import { signedPct } from './scorecard'

type Translate = (key: string, params?: Record<string, unknown>) => string

export interface HoldingRow {
  holding: HoldingView
  name: string
  code: string
  live: boolean
  line: string
  strategy: string
  costText: string
  lastText: string
  pnl: number
  pnlText: string
  sellDue: boolean
  exitDate: string
}

export interface HoldingFigures {
  avg: string
  maxGain: string
  maxLoss: string
  maxGainPct: number
  maxLossPct: number
  open: number
  closed: number
}

export function holdingRow(h: HoldingView, store: HoldingsStore, t: Translate): HoldingRow {
  const live = h.source === 'live'
  const src = t(live ? 'holdings.live' : 'holdings.paper')
  const closed = h.status === 'closed'
  let line: string
  if (closed) line = h.hold_days > 0 ? t('holdings.held', { src, n: h.hold_days }) : src
  else if (holdingLevel(h) > 1) line = t('holdings.pyramid', { src, n: holdingLevel(h) })
  else {
    const days = daysBetween(h.entry_time)
    line = !Number.isFinite(days) || days <= 0 ? t('holdings.today', { src }) : t('holdings.daysAgo', { src, n: days })
  }
  const pnl = store.pnlPct(h)
  const quote = store.quoteOf(h.symbol)
  return {
    holding: h,
    name: h.name || quote?.name || codeOf(h.symbol),
    code: codeOf(h.symbol),
    live,
    line,
    strategy: h.strategy_name,
    costText: formatPricePair(store.rawEntry(h), store.adjEntry(h)),
    lastText: closed ? formatPricePair(store.rawExit(h), store.adjExit(h)) : formatPricePair(store.rawLastOf(h), quote?.adj_close),
    pnl,
    pnlText: signedPct(pnl),
    sellDue: store.sellDue(h),
    exitDate: (h.exit_time || '').slice(0, 10),
  }
}

export function holdingFigures(open: readonly HoldingRow[], closed: readonly HoldingRow[]): HoldingFigures {
  const all = [...open, ...closed].map((r) => r.pnl)
  return {
    avg: all.length ? signedPct(all.reduce((a, b) => a + b, 0) / all.length) : '—',
    maxGain: all.length ? signedPct(Math.max(...all)) : '—',
    maxLoss: all.length ? signedPct(Math.min(...all)) : '—',
    maxGainPct: all.length ? Math.max(...all) : 0,
    maxLossPct: all.length ? Math.min(...all) : 0,
    open: open.length,
    closed: closed.length,
  }
}
