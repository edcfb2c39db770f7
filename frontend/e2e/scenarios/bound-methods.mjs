// The typed bound methods inside the loaded application, through the browser bridge: the
// engine is there but the market store is not, so every local job kind refuses its submit
// with the store's text, status and cancel calls of an unknown job say so, and the reality
// check answers its empty result.
import { join } from 'node:path'
import { launchBrowser, openApp, startBridge, within } from '../harness.mjs'

export const name = 'bound methods'

export default async function run(work) {
  const bridge = await startBridge(work, 'bound-methods', { LANQUANT_TEST_NO_MARKET_STORE: '1' })
  const context = await launchBrowser(join(work, 'chromium-bound-methods'))
  try {
    const page = await openApp(context, bridge.address, { lanquant_debug_hooks: '1' })
    await page.waitForFunction(() => !!window.__lanquantDebug)
    const answers = await within(30000, page.evaluate(async () => {
      const m = window.__lanquantDebug.methods
      const tried = async (call) => {
        try {
          return { result: await call() }
        } catch (err) {
          return { error: err.message }
        }
      }
      const strategy = { name: 'e2e', conditions: [], signals: {} }
      const range = { start_date: '2024-01-01', end_date: '2024-03-01' }
      const ranges = { 'x.y': { min: 1, max: 2, step: 1 } }
      return {
        LocalReady: await m.LocalReady(),
        SubmitBatchBacktest: await tried(() => m.SubmitBatchBacktest({ symbols: ['BTCUSDT'], market_id: 3, ...range, sdl_strategy: strategy })),
        SubmitLinearBacktest: await tried(() => m.SubmitLinearBacktest({ symbols: ['BTCUSDT'], ...range, sdl_strategy: strategy })),
        SubmitVisualBacktest: await tried(() => m.SubmitVisualBacktest({ symbol: 'BTCUSDT', market_id: 3, ...range, sdl_strategy: strategy })),
        SubmitScreening: await tried(() => m.SubmitScreening({ symbols: ['BTCUSDT'], market_id: 3, sdl_strategy: strategy })),
        SubmitParamLabScan: await tried(() => m.SubmitParamLabScan({ symbols: ['BTCUSDT'], sdl_strategy: strategy, param_ranges: ranges })),
        SubmitParamLabWFO: await tried(() => m.SubmitParamLabWFO({ symbols: ['BTCUSDT'], sdl_strategy: strategy })),
        GetBatchBacktestJob: await tried(() => m.GetBatchBacktestJob('no-such-job')),
        CancelParamLabJob: await tried(() => m.CancelParamLabJob('no-such-job')),
        RunRealityCheck: await tried(() => m.RunRealityCheck({ equity_curve: [] })),
      }
    }), 'typed bound methods')
    const noStore = { error: 'market database not initialized' }
    const noLabStore = { error: 'local market store unavailable in this build' }
    const want = {
      LocalReady: true,
      SubmitBatchBacktest: noStore,
      SubmitLinearBacktest: noStore,
      SubmitVisualBacktest: noStore,
      SubmitScreening: noStore,
      SubmitParamLabScan: noLabStore,
      SubmitParamLabWFO: noLabStore,
      GetBatchBacktestJob: { error: 'job no-such-job not found' },
      CancelParamLabJob: { error: 'job no-such-job not found' },
      RunRealityCheck: { result: {} },
    }
    if (JSON.stringify(answers) !== JSON.stringify(want)) {
      throw new Error(`typed bound methods answered ${JSON.stringify(answers, null, 1)}`)
    }
    console.log('e2e bound methods: every local job submit through the typed methods answers the missing store')
  } finally {
    await context.close()
    await bridge.stop()
  }
}
