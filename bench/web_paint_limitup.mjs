// The limit-up page's report: the time from pressing "开始回测" (and then "重新回测") until the
// report of a run with 3,000 trades, a 750-point equity curve, 48 months and full
// distributions is painted (the fake service answers the first poll with the finished job, so
// this is the submit, one poll and the paint), with the time the page's own fetch of that job
// record alone takes beside it. Median and spread of several runs, printed, never asserted.
//
//   LANQUANT_BIN=build/release/desktop/lanquant node bench/web_paint_limitup.mjs [runs]
import { median, openViewBench, spread } from './web_paint_lib.mjs'

const TRADES = 3000
const runs = Number(process.argv[2] ?? 5)

const day = (i) => new Date(Date.UTC(2021, 0, 4) + i * 86400000).toISOString().slice(0, 10)
const REASONS = ['次日未涨停', '止损', '滞涨', '移动止盈', '最长持有', '跌破5日线', '炸板止损', '止盈', '指定时间平仓']
const trades = Array.from({ length: TRADES }, (_, i) => ({
  symbol: `${String(600000 + (i % 700)).padStart(6, '0')}.SH`, entry_date: day(i % 1000), exit_date: day((i % 1000) + 2 + (i % 5)),
  hold_days: 2 + (i % 5), pnl_pct: ((i * 37) % 200) / 10 - 8, exit_reason: REASONS[i % REASONS.length], board_seal_time: `1${i % 5}:${String((i * 7) % 60).padStart(2, '0')}`,
  entry_price: 10 + (i % 30), exit_price: 10 + ((i + 3) % 30),
}))
const monthly = {}
for (let y = 2021; y <= 2024; y++) monthly[y] = Object.fromEntries(Array.from({ length: 12 }, (_, m) => [String(m + 1), ((y * 12 + m) % 17) - 6]))
const result = {
  summary: { total_trades: TRADES, win_rate_pct: 52.3, total_return_pct: 38.2, avg_return_pct: 0.8, max_drawdown_pct: 14.1, profit_factor: 1.4, initial_capital: 100000, final_value: 138200 },
  results: Array.from({ length: 700 }, (_, i) => ({ symbol: `${600000 + i}.SH`, total_trades: 4 + (i % 3), seal_rate_pct: 40 + (i % 50) })),
  equity_curve: Array.from({ length: 750 }, (_, i) => ({ date: day(i), equity: 100000 + i * 51 + Math.sin(i / 20) * 4000 })),
  monthly_returns: monthly,
  skip_stats: Object.fromEntries(REASONS.map((r, i) => [`跳过·${r}`, 100 * (i + 1)])),
  special_stats: {
    board_level_stats: Object.fromEntries([1, 2, 3, 4].map((l) => [l, { label: `${l}板`, count: 700 / l, win_rate: 50 + l, avg_pnl_pct: l / 2 }])),
    time_of_day_dist: Object.fromEntries(['09:30', '10:00', '10:30', '11:00', '13:00', '13:30', '14:00', '14:30'].map((t, i) => [t, 100 + i * 40])),
    gap_vs_normal: { gap: { count: 320, win_rate: 61, avg_pnl: 2.1 }, normal: { count: 2680, win_rate: 51, avg_pnl: 0.6 } },
    exit_reason_dist: Object.fromEntries(REASONS.map((r, i) => [r, 400 - i * 30])),
  },
  trades,
}

let next = 1
const route = (method, path) => {
  if (method === 'POST' && path === '/api/v2/limit-up') return [200, { code: 0, data: { job_id: `lu-${next++}` } }]
  if (method === 'GET' && path.startsWith('/api/v2/limit-up/')) {
    return [200, { code: 0, data: { id: path.split('/').pop(), status: 'done', progress: 1, message: '完成', limit_up_result: result } }]
  }
  return undefined
}

// From a click on a button until every trade row is painted and the progress panel is gone.
async function paint(page, selector) {
  const start = await page.evaluate((s) => {
    document.querySelector(s).click()
    return performance.now()
  }, selector)
  const end = await page
    .waitForFunction(
      (n) => document.querySelectorAll('[data-trade-row]').length === n && !document.querySelector('[data-run-progress]') && performance.now(),
      TRADES,
      { polling: 'raf', timeout: 60000 },
    )
    .then((h) => h.jsonValue())
  return end - start
}

const { page, close } = await openViewBench({ routes: [route], doc: { name: 'bench' }, hash: '#/limit-up' })
try {
  await page.locator('[data-limit-up-view]').waitFor({ timeout: 30000 })
  await page.locator('[data-next]').click()
  await page.locator('[data-step-rules]').waitFor()
  const painted = [await paint(page, '[data-step-rules] [data-run]')]
  for (let i = 1; i < runs; i++) painted.push(await paint(page, '[data-rerun]'))
  // The same record fetched by the page alone: the network and the JSON parse, no paint.
  const fetched = []
  for (let i = 0; i < runs; i++) {
    fetched.push(
      await page.evaluate(async () => {
        const base = localStorage.getItem('engineURL').replace(/\/$/, '')
        const t0 = performance.now()
        await (await fetch(`${base}/api/v2/limit-up/lu-1`)).json()
        return performance.now() - t0
      }),
    )
  }
  console.log(`web_paint limit-up report, ${TRADES} trades: ${median(painted).toFixed(1)} ms (${spread(painted)}); the job record fetched alone ${median(fetched).toFixed(1)} ms`)
} finally {
  await close()
}
