// The backtest view's result panes: the time from opening a stored run in the history dialog
// until its rows are drawn, for a batch of 5,000 traded symbols and a single-account run of
// 1,200 trades (500 drawn), the median and spread of several opens, with the time the bound
// GetBacktestHistory call alone takes beside it (the rest is the page's parse and paint).
// Printed, never asserted.
//
//   LANQUANT_BIN=build/release/desktop/lanquant node bench/web_paint_backtest.mjs [runs]
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { launchBrowser, openApp, startBridge } from '../frontend/e2e/harness.mjs'
import { median, spread } from './web_paint_lib.mjs'

const runs = Number(process.argv[2] ?? 5)

function batchResult(n) {
  const results = Array.from({ length: n }, (_, i) => ({
    symbol: `${String(600000 + i).padStart(6, '0')}.SH`, total_return_pct: ((i * 37) % 200) / 4 - 20, max_drawdown_pct: (i % 30) + 1,
    sharpe_ratio: ((i % 50) - 20) / 10, trade_count: (i % 9) + 1, win_rate_pct: (i * 7) % 100, final_equity: 100000, annual_return_pct: 5,
    avg_pnl: 10, max_pnl: 100, min_pnl: -50,
  }))
  return { total_symbols: n, success_count: n, failed_count: 0, results, traded_count: n, elapsed_ms: 60000, detail_kept: n, detail_limit: 10000 }
}

function linearResult(n) {
  const day = (i) => new Date(Date.UTC(2020, 0, 1) + i * 86400000).toISOString()
  const trades = Array.from({ length: n }, (_, i) => ({
    symbol: `${String(600000 + (i % 40)).padStart(6, '0')}.SH`, datetime: day(i), action: i % 2 ? 'SELL' : 'BUY', price: 10 + (i % 7), raw_price: 10 + (i % 7),
    size: 100, raw_size: 100, value: 1000, pnl: i % 2 ? (i % 5) * 10 - 20 : 0, pnl_pct: i % 2 ? (i % 5) - 2 : 0, entry_price: 10, reason: i % 2 ? 'exit' : 'entry', adj_factor: 1,
  }))
  const equity_curve = Array.from({ length: 1200 }, (_, i) => ({ time: day(i), equity: 100000 + Math.sin(i / 30) * 5000 + i * 10 }))
  return { initial_cash: 100000, final_value: 112000, total_return_pct: 12, total_trades: n / 2, total_symbols: 40, equity_curve, trades }
}

// The bound call by itself, as the view makes it.
const callTime = (page, id) =>
  page.evaluate(async (id) => {
    const t0 = performance.now()
    await window.__lanquantDebug.methods.GetBacktestHistory(id)
    return performance.now() - t0
  }, id)

async function measure(page, mode, selector, want) {
  await page.goto(`${page.url().split('#')[0]}#/${mode === 'batch' ? 'backtest' : 'holding'}`)
  await page.locator('[data-open-history]').click()
  await page.locator('[data-history-show]').first().waitFor()
  const t0 = await page.evaluate(() => performance.now())
  await page.locator('[data-history-show]').first().click()
  const t1 = await page
    .waitForFunction(([sel, n]) => document.querySelectorAll(sel).length >= n && performance.now(), [selector, want], { polling: 'raf', timeout: 60000 })
    .then((h) => h.jsonValue())
  return t1 - t0
}

const work = mkdtempSync(join(tmpdir(), 'lanquant-web-paint-backtest-'))
const bridge = await startBridge(work, 'bench')
const context = await launchBrowser(join(work, 'chromium'))
try {
  const page = await openApp(context, bridge.address, { lanquant_debug_hooks: '1', appMarketId: '1' })
  await page.waitForFunction(() => !!window.__lanquantDebug)
  const ids = await page.evaluate(async ([batch, linear]) => {
    const m = window.__lanquantDebug.methods
    const entry = (mode, result) => ({ mode, market_id: 1, strategy_name: 'bench', start_date: '2020-01-01', end_date: '2024-12-31',
      config_json: JSON.stringify({ strategyName: 'bench', startDate: '2020-01-01', endDate: '2024-12-31', initialCapital: 100000 }), result_json: JSON.stringify(result) })
    return [await m.SaveBacktestHistory(entry('batch', batch)), await m.SaveBacktestHistory(entry('linear', linear))]
  }, [batchResult(5000), linearResult(1200)])
  const batch = []
  const linear = []
  const calls = [[], []]
  for (let i = 0; i < runs; i++) {
    batch.push(await measure(page, 'batch', '[data-batch-table] tbody tr', 10))
    linear.push(await measure(page, 'linear', '[data-trade-row]', 500))
    calls[0].push(await callTime(page, ids[0]))
    calls[1].push(await callTime(page, ids[1]))
  }
  console.log(`web_paint backtest batch 5000 rows: ${median(batch).toFixed(1)} ms (${spread(batch)}); GetBacktestHistory alone ${median(calls[0]).toFixed(1)} ms`)
  console.log(`web_paint backtest linear 1200 trades (500 drawn): ${median(linear).toFixed(1)} ms (${spread(linear)}); GetBacktestHistory alone ${median(calls[1]).toFixed(1)} ms`)
} finally {
  await context.close()
  await bridge.stop()
  rmSync(work, { recursive: true, force: true })
}
