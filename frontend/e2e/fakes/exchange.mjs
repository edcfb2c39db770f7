// A fake of the crypto exchange's REST API on 127.0.0.1 for the end-to-end tests: the
// exchange info of two USDT pairs and their daily klines, whose closes swing between 95 and
// 115 so that a threshold strategy trades. The bulk archive answers 404 for every file.
// klineDelayMs holds every kline answer back that long (a run that lasts long enough to stop).
import { createServer } from 'node:http'

const DAY = 86400000

export function fakeClose(pair, openMs) {
  const k = Math.floor(openMs / DAY)
  return 105 + 10 * Math.sin(k / 7 + (pair === 'ETHUSDT' ? 1 : 0))
}

export async function startFakeExchange({ klineDelayMs = 0 } = {}) {
  const requests = []
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1')
    requests.push(url.pathname + url.search)
    const json = (body) => {
      res.writeHead(200, { 'Content-Type': 'application/json' })
      res.end(JSON.stringify(body))
    }
    if (url.pathname === '/api/v3/exchangeInfo') {
      return json({
        symbols: ['BTC', 'ETH'].map((b) => ({ symbol: `${b}USDT`, status: 'TRADING', baseAsset: b, quoteAsset: 'USDT' })),
      })
    }
    if (url.pathname === '/api/v3/klines' && url.searchParams.get('interval') === '1d') {
      const pair = url.searchParams.get('symbol')
      const start = Number(url.searchParams.get('startTime'))
      const end = Math.min(Number(url.searchParams.get('endTime')), Date.now())
      const limit = Number(url.searchParams.get('limit'))
      const rows = []
      for (let t = Math.ceil(start / DAY) * DAY; t <= end && rows.length < limit; t += DAY) {
        const c = fakeClose(pair, t)
        const o = fakeClose(pair, t - DAY)
        rows.push([t, String(o), String(Math.max(o, c) + 1), String(Math.min(o, c) - 1), String(c), '100', t + DAY - 1, String(100 * c), 10, '0', '0', '0'])
      }
      if (klineDelayMs > 0) return void setTimeout(() => json(rows), klineDelayMs)
      return json(rows)
    }
    res.writeHead(404)
    res.end()
  })
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok))
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((ok) => server.close(ok)),
  }
}
