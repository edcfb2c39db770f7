// Crypto synchronisation into the program's own market store, then a market-3 batch backtest
// on what it stored: the program in bridge mode on a temporary folder, its exchange addresses
// pointed at the fake exchange; the pair list and a year of daily bars arrive through the
// typed TriggerSync (its end read from GetSyncStatus), and SubmitBatchBacktest reaches "done"
// with trades.
import { join } from 'node:path'
import { launchBrowser, openApp, startBridge, within } from '../harness.mjs'
import { startFakeExchange } from '../fakes/exchange.mjs'

export const name = 'crypto sync'

export default async function run(work) {
  const exchange = await startFakeExchange()
  const bridge = await startBridge(work, 'crypto-sync', {
    TAMOR_TEST_BINANCE_API_URL: exchange.url,
    TAMOR_TEST_BINANCE_ARCHIVE_URL: exchange.url,
  })
  const context = await launchBrowser(join(work, 'chromium-crypto-sync'))
  try {
    const page = await openApp(context, bridge.address, { lanquant_debug_hooks: '1' })
    await page.waitForFunction(() => !!window.__lanquantDebug)
    const outcome = await within(120000, page.evaluate(async () => {
      const m = window.__lanquantDebug.methods
      const sync = async (req) => {
        const done = await new Promise((resolve, reject) => {
          window.__lanquantDebug.events?.on?.('syncDone', resolve)
          m.TriggerSync(req).catch(reject)
          const poll = setInterval(async () => {
            const s = await m.GetSyncStatus()
            if (s.status !== 'running') {
              clearInterval(poll)
              resolve({ sync_type: req.sync_type, error: s.error ?? '', polled: true })
            }
          }, 200)
        })
        return done
      }
      const symbols = await sync({ exchange: 'binance', sync_type: 'symbols' })
      const daily = await sync({ exchange: 'binance', sync_type: 'daily' })
      const status = await m.GetSyncStatus()
      const day = (d) => new Date(d).toISOString().slice(0, 10)
      const id = await m.SubmitBatchBacktest({
        symbols: ['BTCUSDT', 'ETHUSDT'],
        market_id: 3,
        start_date: day(Date.now() - 300 * 86400000),
        end_date: day(Date.now()),
        initial_capital: 100000,
        sdl_strategy: {
          name: 'swing',
          conditions: [
            { id: 'low', type: 'compare', left_type: 'close', operator: '<', right_type: 'value', right_value: 98 },
            { id: 'high', type: 'compare', left_type: 'close', operator: '>', right_type: 'value', right_value: 112 },
          ],
          signals: { entry: { trigger_id: 'low' }, exit: { trigger_id: 'high' } },
        },
      })
      let job
      for (let i = 0; i < 300; i++) {
        job = await m.GetBatchBacktestJob(id)
        if (job.status === 'done' || job.status === 'failed') break
        await new Promise((r) => setTimeout(r, 200))
      }
      return { symbols, daily, status, job }
    }), 'crypto sync and backtest')
    for (const done of [outcome.symbols, outcome.daily]) {
      if (done.error) throw new Error(`sync ${done.sync_type} failed: ${done.error}`)
    }
    if (!outcome.status.last_sync) throw new Error(`no last sync time: ${JSON.stringify(outcome.status)}`)
    const job = outcome.job
    if (job.status !== 'done') throw new Error(`batch backtest ended ${job.status}: ${job.error}`)
    const trades = (job.batch_result?.results ?? []).reduce((n, r) => n + (r.trade_count ?? 0), 0)
    if (trades === 0) throw new Error(`batch backtest made no trades: ${JSON.stringify(job).slice(0, 800)}`)
    const klines = exchange.requests.filter((r) => r.startsWith('/api/v3/klines')).length
    console.log(`e2e crypto sync: 2 pairs synchronised (${klines} kline requests), batch backtest done with ${trades} trades`)
  } finally {
    await context.close()
    await bridge.stop()
    await exchange.close()
  }
}
