// The data synchronisation view with the program's own market store and the fake exchange:
// a chain of the pair list and daily bars with the synchroniser's live log lines, a stopped
// chain whose late end adds nothing, a market-3 batch backtest in the backtest view over the
// pairs just synced, and, started without a store, every type refused with the store's text.
import { join } from 'node:path'
import { startFakeExchange } from '../fakes/exchange.mjs'
import { checkedScreenshot, launchBrowser, openApp, startBridge } from '../harness.mjs'

export const name = 'data sync view'

function expect(cond, what) {
  if (!cond) throw new Error(what)
}

const lines = (page) => page.locator('[data-log-line] .msg').allTextContents()

async function chainDone(page, count) {
  await page.waitForFunction((n) => [...document.querySelectorAll('[data-log-line] .msg')].filter((e) => e.textContent.trim() === '✔ 同步完成').length >= n, count, { timeout: 120000 })
}

export default async function run(work) {
  const exchange = await startFakeExchange()
  const bridge = await startBridge(work, 'data-sync', { TAMOR_TEST_BINANCE_API_URL: exchange.url, TAMOR_TEST_BINANCE_ARCHIVE_URL: exchange.url })
  const context = await launchBrowser(join(work, 'chromium-data-sync'))
  try {
    const page = await openApp(context, bridge.address, { appMarketId: '3', lanquant_debug_hooks: '1' })
    await page.goto(`${bridge.address}#/data-sync`)
    await page.locator('[data-data-sync-view]').waitFor({ timeout: 30000 })
    await page.getByText('本地引擎 已连接').waitFor({ timeout: 15000 })

    // Pairs and daily bars over the last year, with the synchroniser's own lines between.
    await page.locator('[data-sync-start]').click()
    await chainDone(page, 1)
    const log = await lines(page)
    const at = (text) => log.findIndex((l) => l.includes(text))
    expect(at('[交易对] 启动中...') >= 0 && at('[交易对] 启动中...') < at('[日K线] 启动中...'), `chain order: ${log.join(' | ')}`)
    const own = log.filter((l) => !/启动中|同步完成|本地引擎|BINANCE|→/.test(l))
    expect(own.length >= 2, `no live lines of the synchroniser: ${log.join(' | ')}`)
    expect(!(await page.locator('[data-log-line].error').count()), `errors in the log: ${log.join(' | ')}`)
    await checkedScreenshot(page, 'data-sync-log', { texts: ['数据同步', '同步日志', '同步完成', '自动同步', 'Binance'] })
    console.log(`e2e data sync: chain of pairs and daily bars done with ${own.length} lines of the synchroniser`)

    // The synced pairs backtest on market 3 in the backtest view.
    const id = await page.evaluate(() =>
      window.__lanquantDebug.methods.CreateStrategy({
        name: '区间摆动',
        sdl_json: JSON.stringify({
          name: 'swing',
          conditions: [
            { id: 'low', type: 'compare', left_type: 'close', operator: '<', right_type: 'value', right_value: 98 },
            { id: 'high', type: 'compare', left_type: 'close', operator: '>', right_type: 'value', right_value: 112 },
          ],
          signals: { entry: { trigger_id: 'low' }, exit: { trigger_id: 'high' } },
        }),
      }),
    )
    await page.goto(`${bridge.address}#/backtest?strategy_id=${id}&days=300`)
    await page.getByText('已选配置：区间摆动 · 全部交易对').waitFor({ timeout: 15000 })
    await page.locator('[data-run]').click()
    await page.locator('[data-batch-result]').waitFor({ timeout: 60000 })
    await page.locator('[data-batch-table]').getByText('BTCUSDT').waitFor({ timeout: 10000 })
    await checkedScreenshot(page, 'backtest-market3-batch', { texts: ['批量单标的回测：区间摆动', 'BTCUSDT', 'ETHUSDT'] })
    console.log('e2e data sync: the synced pairs backtested on market 3 in the backtest view')
  } finally {
    await context.close()
    await bridge.stop()
    await exchange.close()
  }

  // A stop while the daily bars come slowly: no further type runs and the late end adds nothing.
  const slow = await startFakeExchange({ klineDelayMs: 1500 })
  const stopBridge = await startBridge(work, 'data-sync-stop', { TAMOR_TEST_BINANCE_API_URL: slow.url, TAMOR_TEST_BINANCE_ARCHIVE_URL: slow.url })
  const stopContext = await launchBrowser(join(work, 'chromium-data-sync-stop'))
  try {
    const page = await openApp(stopContext, stopBridge.address, { appMarketId: '3' })
    await page.goto(`${stopBridge.address}#/data-sync`)
    await page.getByText('本地引擎 已连接').waitFor({ timeout: 30000 })
    await page.locator('[data-sync-type="symbols"]').click() // off: daily only, then hourly
    await page.locator('[data-sync-type="hourly"]').click()
    await page.locator('[data-sync-start]').click()
    await page.getByText('[日K线] 启动中...').waitFor({ timeout: 10000 })
    await page.waitForTimeout(800)
    await page.locator('[data-sync-stop]').click()
    await page.getByText('■ 同步已停止').waitFor()
    const count = (await lines(page)).length
    await page.waitForTimeout(4000)
    const after = await lines(page)
    expect(!after.some((l) => l.includes('[小时K线] 启动中...') || l.trim() === '✔ 同步完成'), `the chain went on after the stop: ${after.join(' | ')}`)
    expect(after.slice(count).every((l) => !/^\[daily\]/.test(l)), `the stopped run's end was logged: ${after.slice(count).join(' | ')}`)
    await page.locator('[data-sync-start]').waitFor()
    await checkedScreenshot(page, 'data-sync-stopped', { texts: ['同步已停止', '开始同步'] })
    console.log('e2e data sync: a stopped chain ends quietly')
  } finally {
    await stopContext.close()
    await stopBridge.stop()
    await slow.close()
  }

  // Without a market store every type is refused and the chain still ends.
  const bare = await startBridge(work, 'data-sync-bare', { LANQUANT_TEST_NO_MARKET_STORE: '1' })
  const bareContext = await launchBrowser(join(work, 'chromium-data-sync-bare'))
  try {
    const page = await openApp(bareContext, bare.address, { appMarketId: '3' })
    await page.goto(`${bare.address}#/data-sync`)
    await page.locator('[data-data-sync-view]').waitFor({ timeout: 30000 })
    await page.getByText('本地引擎 已连接').waitFor({ timeout: 15000 })
    await page.locator('[data-sync-type="hourly"]').click()
    await page.locator('[data-sync-type="minute"]').click()
    await page.locator('[data-sync-start]').click()
    await chainDone(page, 1)
    const refused = (await lines(page)).filter((l) => l.includes('启动失败: local market db unavailable in this build'))
    expect(refused.length === 4, `refusals: ${refused.join(' | ')}`)
    await checkedScreenshot(page, 'data-sync-refused', { texts: ['启动失败', '同步完成'] })
    console.log('e2e data sync: without a store every type logs its refusal and the chain ends')
  } finally {
    await bareContext.close()
    await bare.stop()
  }
}
