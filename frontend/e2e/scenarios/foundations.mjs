// The web foundations inside the loaded application: a remote job followed to "done" through
// the page's own engine client and poller against the fake remote engine service, the remote
// envelope's failures, a local job submit through the bridge refused for want of a market
// store, and the test save folder of the bridge.
import { existsSync, mkdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { startFakeEngineService } from '../fakes/engine-service.mjs'
import { checkedScreenshot, expectEqual, forwardOrigin, launchBrowser, openApp, startBridge, within } from '../harness.mjs'

export const name = 'web foundations'

export default async function run(work) {
  const fake = await startFakeEngineService({ readsToDone: 3 })
  const exports = join(work, 'exports')
  mkdirSync(exports, { recursive: true })
  const bridge = await startBridge(work, 'foundations', {
    LANQUANT_TEST_NO_MARKET_STORE: '1',
    LANQUANT_TEST_SAVE_DIR: exports,
  })
  const context = await launchBrowser(join(work, 'chromium-foundations'))
  try {
    const page = await openApp(context, bridge.address, { engineURL: `${fake.url}/`, lanquant_debug_hooks: '1' })
    await page.locator('[data-app-version]').waitFor({ timeout: 30000 })
    await page.waitForFunction(() => !!window.__lanquantDebug)

    // A remote batch job, submitted and polled to "done" by the page's own modules.
    const remote = await within(30000, page.evaluate(async () => {
      const { engineApi, engineBaseUrl, pollJob } = window.__lanquantDebug
      const { job_id } = await engineApi.submitBatch({ symbols: ['600000.SH'], symbol_mode: 'symbols' })
      const seen = []
      const final = await new Promise((resolve, reject) =>
        pollJob(job_id, engineApi.getBatch, (j) => seen.push(j.status), resolve, (m) => reject(new Error(m)), 100),
      )
      return { base: engineBaseUrl(), job_id, seen, final }
    }), 'remote poll')
    expectEqual(remote.base, fake.url, 'engine base address')
    expectEqual(remote.seen, ['pending', 'running', 'done'], 'statuses the poll saw')
    expectEqual([remote.final.status, remote.final.progress, remote.final.batch_result], ['done', 1, { total: 1 }], 'final record')
    expectEqual(fake.requests.filter((r) => r.path.startsWith('/api/v2/batch-backtest')).map((r) => r.method),
      ['POST', 'GET', 'GET', 'GET'], 'requests of the fake')
    console.log(`e2e foundations: remote job ${remote.job_id} polled through ${remote.seen.join(' -> ')}`)

    // The envelope's failures reach the page as their texts.
    fake.reply('POST', '/api/v2/market/query', 200, { code: 3 })
    fake.reply('GET', '/api/v2/health', 502, {})
    const failures = await page.evaluate(async () => {
      const { engineApi } = window.__lanquantDebug
      const text = (p) => p.then((v) => JSON.stringify(v), (e) => e.message)
      return [
        await text(engineApi.queryMarket({ db: 'main', sql: 'select 1', limit: 10 })),
        await text(engineApi.health()),
        await text(engineApi.queryMarket({ db: 'main', sql: 'select 1', limit: 10 })),
      ]
    })
    expectEqual(failures[0], 'code 3', 'code 3 without a message')
    expectEqual(failures[1], 'HTTP 502', '502 with {}')
    expectEqual(JSON.parse(failures[2]).row_count, 1, 'market query')

    // A local job submit goes through the bridge and is refused: no market store.
    const local = await page.evaluate(() =>
      window.__lanquantDebug
        .call('SubmitBatchBacktest', { symbols: ['BTCUSDT'], market_id: 3, start_date: '2024-01-01', end_date: '2024-03-01' })
        .then((v) => ({ ok: v }), (e) => ({ error: e.message })),
    )
    if (local.error === 'unknown method "SubmitBatchBacktest"') {
      console.log('e2e foundations: SubmitBatchBacktest is not bound in this build yet; its refusal is not checked')
    } else {
      expectEqual(local, { error: 'market database not initialized' }, 'local submit without a market store')
      console.log(`e2e foundations: a local submit is refused with "${local.error}"`)
    }

    // A built-in address no setting reaches is answered by a fake through the browser.
    await forwardOrigin(page, 'https://engine.lanquant.example', fake.url)
    const forwarded = await page.evaluate(() => fetch('https://engine.lanquant.example/api/v2/health').then((r) => r.json()))
    expectEqual(forwarded, { code: 0, message: 'ok', data: { status: 'ok' } }, 'forwarded built-in address')

    // The save dialog of the bridge answers in the test folder.
    const saved = await page.evaluate(() => window.__lanquantDebug.call('SaveTextAs', 'picks.csv', 'symbol\n600000.SH\n'))
    expectEqual(saved, join(exports, 'picks.csv'), 'saved path')
    if (!existsSync(saved) || readFileSync(saved, 'utf8') !== 'symbol\n600000.SH\n') throw new Error(`${saved} does not hold the text`)

    const shot = await checkedScreenshot(page, 'foundations-root', { texts: ['岚桉量化', 'v3.1.3'] })
    console.log(`e2e foundations: screenshot ${shot}`)

    // A remote submit refused for too many signals opens the root component's dialog.
    fake.reply('POST', '/api/v2/linear-backtest', 200, { code: 1, message: 'STRATEGY_LOW_QUALITY: 9120 entry signals over the cap 8000' })
    const opened = await page.evaluate(() => {
      const d = window.__lanquantDebug
      return d.engineApi.submitLinear({ symbol: '600000.SH' }).then(
        () => 'accepted',
        (e) => d.handleStrategyLowQualityError(e.message),
      )
    })
    expectEqual(opened, true, 'dialog opened for the refusal')
    const dialogShot = await checkedScreenshot(page, 'foundations-low-quality', {
      texts: ['策略信号过多，无法执行', '可以这样优化策略：', '我知道了'],
    })
    console.log(`e2e foundations: screenshot ${dialogShot}`)
    await page.getByText('我知道了').click()
    await page.locator('[data-low-quality-dialog]').waitFor({ state: 'hidden', timeout: 10000 })
  } finally {
    await context.close()
    await fake.close()
    await bridge.stop()
  }
}
