// The K-line series of the fake remote engine service: a few years of daily bars for
// "600000.SH" with prices as traded and back-adjusted across two ex-dividend days, a long
// series for "000001.SZ" that the service cuts to its last 5000 bars, "600519.SH" near 1700,
// and "EMPTY.SH" with none. Hourly requests get four bars a trading day cut from the daily ones.
export const KLINE_PATH = '/api/v2/market/kline'
export const KLINE_KEY_PATH = '/api/v2/market/kline/key'
export const MAX_BARS = 5000

const DAY = 86_400_000
const round = (v, d) => Math.round(v * 10 ** d) / 10 ** d

function weekdays(from, to) {
  const out = []
  for (let t = Date.parse(`${from}T00:00:00Z`); t <= Date.parse(`${to}T00:00:00Z`); t += DAY) {
    const wd = new Date(t).getUTCDay()
    if (wd !== 0 && wd !== 6) out.push(new Date(t).toISOString().slice(0, 10))
  }
  return out
}

// Smooth back-adjusted prices; the traded prices drop by the factor on each ex-dividend day.
function makeBars(days, level, exDays) {
  return days.map((day, i) => {
    const factor = exDays.reduce((f, [d, k]) => (day >= d ? f * k : f), 1)
    const base = level + 2 * Math.sin(i / 17) + 0.8 * Math.sin(i / 5.3) + i * 0.004
    const open = base + 0.15 * Math.sin(i * 1.7)
    const close = base + 0.15 * Math.sin(i * 1.7 + 2)
    const high = Math.max(open, close) + 0.1 + 0.1 * Math.abs(Math.sin(i))
    const low = Math.min(open, close) - 0.1 - 0.1 * Math.abs(Math.cos(i))
    const raw = (v) => round(v / factor, 2)
    const volume = Math.round(1_000_000 + 300_000 * Math.sin(i / 3))
    return {
      time: day,
      open_raw: raw(open),
      high_raw: raw(high),
      low_raw: raw(low),
      close_raw: raw(close),
      open_adj: round(raw(open) * factor, 4),
      high_adj: round(raw(high) * factor, 4),
      low_adj: round(raw(low) * factor, 4),
      close_adj: round(raw(close) * factor, 4),
      volume,
      amount: round(volume * raw(close), 2),
      adj_factor: round(factor, 6),
    }
  })
}

// Widens a bar's swings around its level, so a high-priced series moves as one would.
function scaleBar(k) {
  return (b, i, all) => {
    const mid = all[0].close_adj
    const f = (v) => round(mid + (v - mid) * k, 2)
    return { ...b, open_raw: f(b.open_raw), high_raw: f(b.high_raw), low_raw: f(b.low_raw), close_raw: f(b.close_raw), open_adj: f(b.open_adj), high_adj: f(b.high_adj), low_adj: f(b.low_adj), close_adj: f(b.close_adj) }
  }
}

const HOURS = ['10:30:00', '11:30:00', '14:00:00', '15:00:00']

// Four hourly bars of a day: the day's open to its close, touching its high and low.
function hourlyBars(b) {
  const path = [b.open_adj, b.high_adj, b.low_adj, b.close_adj]
  const ratio = b.close_raw / b.close_adj
  return HOURS.map((h, k) => {
    const open = k === 0 ? b.open_adj : path[k - 1]
    const close = path[k]
    const high = Math.max(open, close)
    const low = Math.min(open, close)
    const raw = (v) => round(v * ratio, 2)
    return {
      time: `${b.time} ${h}`,
      open_raw: raw(open),
      high_raw: raw(high),
      low_raw: raw(low),
      close_raw: raw(close),
      open_adj: open,
      high_adj: high,
      low_adj: low,
      close_adj: close,
      volume: Math.round(b.volume / 4),
      amount: round(b.amount / 4, 2),
      adj_factor: b.adj_factor,
    }
  })
}

const SERIES = {
  '600000.SH': { name: '浦发银行', bars: makeBars(weekdays('2022-01-03', '2026-12-31'), 10, [['2023-07-03', 1.05], ['2024-07-01', 1.08]]) },
  '000001.SZ': { name: '平安银行', bars: makeBars(weekdays('2000-01-03', '2026-12-31'), 12, [['2012-06-20', 1.1]]) },
  '600519.SH': { name: '贵州茅台', bars: makeBars(weekdays('2022-01-03', '2026-12-31'), 1700, []).map(scaleBar(60)) },
  'EMPTY.SH': { name: '空数据', bars: [] },
}

// The series of a kline request {symbol, precision, start, end}; null for an unknown symbol.
export function klineSeries({ symbol, precision, start, end }) {
  const code = String(symbol).trim().toUpperCase()
  const s = SERIES[code]
  if (!s) return null
  const from = String(start ?? '').slice(0, 10)
  const to = String(end ?? '').slice(0, 10)
  const days = s.bars.filter((b) => (!from || b.time >= from) && (!to || b.time <= to))
  let bars = precision === '1d' ? days : precision === '1h' ? days.flatMap(hourlyBars) : []
  const truncated = bars.length > MAX_BARS
  if (truncated) bars = bars.slice(-MAX_BARS)
  return { symbol: code, name: s.name, precision, truncated, bars }
}
