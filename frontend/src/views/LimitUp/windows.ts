// The K-line windows of the result step: one daily window per symbol, one minute window per
// symbol and day, stacked with the newest on top; the run's trades of a symbol as the marks of
// a window; and the rules of the window's head (drag threshold, staying on screen) and of a
// double click on a bar.
import { ref } from 'vue'
import { parseChartTime, tradeWindow, type ChartTrade } from '../../chart'
import type { LimitUpTrade } from './report'

export interface KlineWindow {
  id: string
  symbol: string
  kind: 'daily' | 'minute'
  day: string // the minute window's day
  start: string
  end: string
  focus?: number // the daily window scrolls to this time
  x: number
  y: number
  z: number
  maximised: boolean
}

export const WINDOW_SIZE = { width: 860, height: 520 }
export const DRAG_THRESHOLD_PX = 4
export const DOUBLE_CLICK_MS = 450
const CASCADE_PX = 28
const HEAD_PX = 40

export function useKlineWindows(viewport = () => ({ width: window.innerWidth, height: window.innerHeight })) {
  const windows = ref<KlineWindow[]>([])
  let top = 0

  function front(id: string) {
    const w = windows.value.find((x) => x.id === id)
    if (w && w.z !== top) w.z = ++top
  }

  function open(base: Omit<KlineWindow, 'x' | 'y' | 'z' | 'maximised'>): KlineWindow {
    const found = windows.value.find((x) => x.id === base.id)
    if (found) {
      front(found.id)
      return found
    }
    const vp = viewport()
    const n = windows.value.length
    const spot = clampPosition(80 + n * CASCADE_PX, 60 + n * CASCADE_PX, WINDOW_SIZE.width, vp.width, vp.height)
    windows.value.push({ ...base, ...spot, z: ++top, maximised: false })
    return windows.value[windows.value.length - 1]
  }

  return {
    windows,
    front,
    // 30 days before the run's start to its end, scrolled to the entry day.
    openDaily(symbol: string, runStart: string, runEnd: string, entryDate?: string) {
      const span = tradeWindow(runStart, runEnd, 30, 0)
      return open({ id: `d:${symbol}`, symbol, kind: 'daily', day: '', ...span, focus: entryDate ? parseChartTime(entryDate) : undefined })
    },
    openMinute(symbol: string, day: string) {
      return open({ id: `m:${symbol}:${day}`, symbol, kind: 'minute', day, start: day, end: day })
    },
    close(id: string) {
      windows.value = windows.value.filter((x) => x.id !== id)
    },
    move(id: string, x: number, y: number) {
      const w = windows.value.find((v) => v.id === id)
      if (!w) return
      const vp = viewport()
      Object.assign(w, clampPosition(x, y, WINDOW_SIZE.width, vp.width, vp.height))
    },
    toggleMaximised(id: string) {
      const w = windows.value.find((v) => v.id === id)
      if (w) w.maximised = !w.maximised
    },
    closeAll() {
      windows.value = []
    },
  }
}

// A window's corner kept so that its head stays on screen: at least 120 pixels of it across,
// the head's full height down.
export function clampPosition(x: number, y: number, width: number, vw: number, vh: number): { x: number; y: number } {
  const minVisible = Math.min(120, width)
  return {
    x: Math.round(Math.min(Math.max(x, minVisible - width), Math.max(0, vw - minVisible))),
    y: Math.round(Math.min(Math.max(y, 0), Math.max(0, vh - HEAD_PX))),
  }
}

// Two clicks on the same bar within 450 ms count as a double click (the chart's own canvas
// does not always pass a native one on).
export function barDoubleClicks(onDouble: (index: number) => void, now = () => Date.now()) {
  let last: { index: number; at: number } | null = null
  return (index: number) => {
    const t = now()
    if (last && last.index === index && t - last.at <= DOUBLE_CLICK_MS) {
      last = null
      onDouble(index)
      return
    }
    last = { index, at: t }
  }
}

// ---- Trade marks ----------------------------------------------------------------------------

function chartTrade(t: LimitUpTrade, i: number, entryTime: number, exit: { time?: number; open: boolean }): ChartTrade {
  const price = t.entryPrice
  return {
    id: `${t.symbol}:${t.entryDate}:${i}`,
    open: exit.open,
    entryTime,
    exitTime: exit.open ? undefined : exit.time,
    entryPrice: price,
    exitPrice: exit.open ? undefined : t.exitPrice,
    exitRaw: exit.open ? undefined : t.exitPrice,
    pnlPct: exit.open ? undefined : t.pnlPct,
    holdBars: t.holdDays,
    sellReason: t.exitReason,
    fills: [{ timestamp: entryTime, price: price ?? 0, raw: price }],
  }
}

const ofSymbol = (trades: readonly LimitUpTrade[], symbol: string) => trades.filter((t) => t.symbol === symbol && t.entryDate)

// The symbol's trades that overlap a daily window, entry and exit on their days.
export function dailyWindowTrades(trades: readonly LimitUpTrade[], symbol: string, start: string, end: string): ChartTrade[] {
  return ofSymbol(trades, symbol)
    .filter((t) => t.entryDate <= end && (t.exitDate || t.entryDate) >= start)
    .map((t, i) => chartTrade(t, i, parseChartTime(t.entryDate), { time: t.exitDate ? parseChartTime(t.exitDate) : undefined, open: !t.exitDate }))
}

// The seal time of an entry as a time of its day ("10:25", "10:25:30" or a full date-time);
// the close when none is given.
export function sealTime(t: Pick<LimitUpTrade, 'entryDate' | 'sealTime'>): number {
  const s = t.sealTime.trim()
  if (/^\d{4}-\d{2}-\d{2}/.test(s)) return parseChartTime(s)
  const m = /^(\d{1,2}):(\d{2})(?::(\d{2}))?$/.exec(s)
  const hhmmss = m ? `${m[1].padStart(2, '0')}:${m[2]}:${m[3] ?? '00'}` : '15:00:00'
  return parseChartTime(`${t.entryDate} ${hhmmss}`)
}

// The symbol's trades held on a minute window's day: the entry at its seal time, the exit at
// 15:00 of its day, a trade still held at that day's end drawn as open.
export function minuteWindowTrades(trades: readonly LimitUpTrade[], symbol: string, day: string): ChartTrade[] {
  return ofSymbol(trades, symbol)
    .filter((t) => t.entryDate <= day && (!t.exitDate || t.exitDate >= day))
    .map((t, i) => {
      const closed = !!t.exitDate && t.exitDate <= day
      return chartTrade(t, i, sealTime(t), { time: closed ? parseChartTime(`${t.exitDate} 15:00:00`) : undefined, open: !closed })
    })
}
