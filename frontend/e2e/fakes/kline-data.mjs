// The K-line series of the fake remote engine service: a few years of daily bars for
// "600000.SH" with prices as traded and back-adjusted across two ex-dividend days, a long
// series for "000001.SZ" that the service cuts to its last 5000 bars, and "EMPTY.SH" with none.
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

const SERIES = {
  '600000.SH': { name: '浦发银行', bars: makeBars(weekdays('2022-01-03', '2026-12-31'), 10, [['2023-07-03', 1.05], ['2024-07-01', 1.08]]) },
  '000001.SZ': { name: '平安银行', bars: makeBars(weekdays('2000-01-03', '2026-12-31'), 12, [['2012-06-20', 1.1]]) },
  'EMPTY.SH': { name: '空数据', bars: [] },
}

// The series of a kline request {symbol, precision, start, end}; null for an unknown symbol.
export function klineSeries({ symbol, precision, start, end }) {
  const code = String(symbol).trim().toUpperCase()
  const s = SERIES[code]
  if (!s) return null
  const from = String(start ?? '').slice(0, 10)
  const to = String(end ?? '').slice(0, 10)
  let bars = precision === '1d' ? s.bars.filter((b) => (!from || b.time >= from) && (!to || b.time <= to)) : []
  const truncated = bars.length > MAX_BARS
  if (truncated) bars = bars.slice(-MAX_BARS)
  return { symbol: code, name: s.name, precision, truncated, bars }
}
