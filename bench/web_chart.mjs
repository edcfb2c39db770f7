// The K-line toolkit in headless Chromium: `setData` of 5,000 daily bars and `draw` of 500
// trades (markers, holding bands and links), in milliseconds per call and to the next painted
// frame, with a plain canvas loop drawing the same candles and markers beside them. Printed,
// never asserted.
//
//   node bench/web_chart.mjs [runs]
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { buildHarness, serveStatic } from '../frontend/e2e/chart/serve.mjs'
import { launchBrowser } from '../frontend/e2e/harness.mjs'

const runs = Number(process.argv[2] ?? 9)
const BARS = 5000
const TRADES = 500

const work = mkdtempSync(join(tmpdir(), 'lanquant-web-chart-'))
const site = await serveStatic(join(work, 'site'))
const entry = await buildHarness(join(work, 'site'))
const context = await launchBrowser(join(work, 'chromium'), { viewport: { width: 1400, height: 900 } })
try {
  const page = await context.newPage()
  await page.exposeFunction('__harnessCall', async () => null)
  await page.goto(`${site.url}${entry}`)
  await page.waitForFunction(() => !!window.__harness)
  const result = await page.evaluate(
    async ({ runs, BARS, TRADES }) => {
      const DAY = 86_400_000
      const start = new Date(2005, 0, 3).getTime()
      const bars = Array.from({ length: BARS }, (_, i) => {
        const base = 10 + 2 * Math.sin(i / 17) + i * 0.002
        const open = base + 0.2 * Math.sin(i * 1.7)
        const close = base + 0.2 * Math.sin(i * 1.7 + 2)
        return { timestamp: start + i * DAY, open, close, high: Math.max(open, close) + 0.15, low: Math.min(open, close) - 0.15, volume: 1e6, turnover: 1e7, adjFactor: 1 }
      })
      const step = Math.floor(BARS / TRADES)
      const trades = Array.from({ length: TRADES }, (_, k) => {
        const i = k * step
        const fills = [{ timestamp: bars[i].timestamp, price: bars[i].close, amount: 12000 }, { timestamp: bars[i + 2].timestamp, price: bars[i + 2].close, amount: 8000 }]
        const exit = bars[i + step - 2]
        return { id: String(k + 1), open: false, entryTime: fills[0].timestamp, exitTime: exit.timestamp, exitPrice: exit.close, fills, pnl: k % 3 ? 150 : -90, pnlPct: k % 3 ? 1.2 : -0.8, sellAmount: 20150 }
      })
      const el = document.createElement('div')
      el.style.cssText = 'position:fixed;left:0;top:0;width:1200px;height:640px;background:#fff;z-index:10'
      document.body.append(el)
      const { useCandleChart, useTradeMarks, shownMarks } = window.__harness.toolkit
      const ctl = useCandleChart()
      ctl.mount(el)
      const marks = useTradeMarks(() => ctl.chart.value)
      const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
      const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
      const timed = async (fn) => {
        const call = []
        const painted = []
        for (let r = 0; r < runs; r++) {
          const t0 = performance.now()
          await fn()
          call.push(performance.now() - t0)
          await frame()
          painted.push(performance.now() - t0)
        }
        return { call: median(call), painted: median(painted) }
      }
      const setData = await timed(() => ctl.setData(bars, { symbol: 'BENCH', period: '1d' }))
      ctl.chart.value.setBarSpace(2)
      const draw = await timed(() => marks.draw(trades, bars, { markers: true, ranges: true, links: true, adjMode: 'hfq' }))
      const overlays = shownMarks(ctl.chart.value)

      // The same picture by hand: every candle, then a triangle and a label per fill and exit.
      const canvas = document.createElement('canvas')
      canvas.width = 1200
      canvas.height = 640
      const ctx = canvas.getContext('2d')
      const lo = Math.min(...bars.map((b) => b.low))
      const hi = Math.max(...bars.map((b) => b.high))
      const y = (v) => 620 - ((v - lo) / (hi - lo)) * 600
      const x = (i) => (i / BARS) * 1130
      const plain = await timed(async () => {
        ctx.clearRect(0, 0, 1200, 640)
        for (let i = 0; i < BARS; i++) {
          const b = bars[i]
          ctx.fillStyle = b.close >= b.open ? '#E5484D' : '#12A37F'
          ctx.fillRect(x(i), y(b.high), 1, y(b.low) - y(b.high))
          ctx.fillRect(x(i) - 0.5, y(Math.max(b.open, b.close)), 2, Math.max(1, Math.abs(y(b.open) - y(b.close))))
        }
        ctx.font = '10px sans-serif'
        for (const t of trades) {
          for (const p of [...t.fills.map((f) => ({ t: f.timestamp, v: f.price })), { t: t.exitTime, v: t.exitPrice }]) {
            const px = x((p.t - start) / DAY)
            const py = y(p.v)
            ctx.beginPath()
            ctx.moveTo(px, py + 4)
            ctx.lineTo(px - 6, py + 13)
            ctx.lineTo(px + 6, py + 13)
            ctx.fill()
            ctx.fillText('1.20万', px - 12, py + 26)
          }
        }
      })
      return { setData, draw, overlays, plain }
    },
    { runs, BARS, TRADES },
  )
  const f = (v) => v.toFixed(2)
  console.log(`web_chart setData ${BARS} bars: ${f(result.setData.call)} ms per call, ${f(result.setData.painted)} ms to the painted frame (median of ${runs})`)
  console.log(`web_chart draw ${TRADES} trades (${result.overlays} marks): ${f(result.draw.call)} ms per call, ${f(result.draw.painted)} ms to the painted frame (median of ${runs})`)
  console.log(`web_chart plain canvas loop, ${BARS} candles and ${TRADES * 3} markers: ${f(result.plain.call)} ms per call, ${f(result.plain.painted)} ms to the painted frame`)
} finally {
  await context.close()
  await site.close()
  rmSync(work, { recursive: true, force: true })
}
