// The backtest view against the fake remote engine service (market 1): the linear address
// of "/backtest" landing on "/holding", a single-account run to its curve and trades and its
// report saved with the chart picture beside it, a batch run started by "autorun" to its
// reality check, the batch report without a picture, the single-symbol dialog, a cancelled
// run ending quietly and a run refused for too many signals opening its dialog.
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { startFakeEngineService } from '../fakes/engine-service.mjs'
import { backtestRoutes } from '../fakes/backtest-routes.mjs'
import { checkedScreenshot, launchBrowser, openApp, startBridge, within } from '../harness.mjs'

export const name = 'backtest view'

function expect(cond, what) {
  if (!cond) throw new Error(what)
}

const DOC = (name) => ({
  name,
  universe: [{ field_id: 'exclude_st', params: { enabled: true } }],
  components: {
    indicators: [{ id: 'i1', type: 'SMA', name: 'MA5', parameters: [{ name: 'period', value: 5 }] }],
    conditions: [{ id: 'c1', type: 'price_above_ma', parameters: { indicator: 'i1' } }],
    signals: { entry: { trigger_id: 'c1' }, exit: { trigger_id: 'c1' } },
  },
})

export default async function run(work) {
  const routes = backtestRoutes()
  const fake = await startFakeEngineService({ routes: [routes.handler] })
  const saveDir = join(work, 'saved')
  mkdirSync(saveDir, { recursive: true })
  const bridge = await startBridge(work, 'backtest', { LANQUANT_TEST_SAVE_DIR: saveDir })
  const context = await launchBrowser(join(work, 'chromium-backtest'))
  try {
    const storage = { engineURL: `${fake.url}/`, lanquant_debug_hooks: '1', appMarketId: '1' }
    const page = await openApp(context, bridge.address, storage)
    await page.waitForFunction(() => !!window.__lanquantDebug)
    const ids = await page.evaluate(async (docs) => {
      const m = window.__lanquantDebug.methods
      const out = {}
      for (const [key, name, doc] of docs) out[key] = await m.CreateStrategy({ name, description: '均线之上买入', sdl_json: JSON.stringify(doc) })
      return out
    }, [['main', '趋势突破', DOC('trend')], ['slow', '慢速策略', DOC('slow')], ['low', '宽松策略', DOC('low')]])
    const go = async (hash) => {
      await page.goto(`${bridge.address}#${hash}`)
      await page.locator('[data-backtest-view]').waitFor({ timeout: 30000 })
    }

    // "/backtest" with mode linear is the single account's address, the strategy chosen.
    await go(`/backtest?mode=linear&strategy_id=${ids.main}`)
    await page.waitForFunction(() => location.hash.startsWith('#/holding'), null, { timeout: 10000 })
    const hash = await page.evaluate(() => location.hash)
    expect(hash === `#/holding?strategy_id=${ids.main}`, `landed on ${hash}`)
    await page.locator('[data-config-pane="linear"]').waitFor()
    await page.getByText('已选配置：趋势突破').waitFor({ timeout: 10000 })
    await checkedScreenshot(page, 'backtest-linear-config', { texts: ['单账户回测', '单一账户按时间顺序模拟成交，资金不足时跳过买入。', '开始单账户回测'] })

    // A single-account run to its curve and trades.
    await page.locator('[data-run]').click()
    await page.locator('[data-linear-result]').waitFor({ timeout: 20000 })
    const linearBody = routes.log.find((r) => r.method === 'POST' && r.path === '/api/v2/linear-backtest').body
    expect(linearBody.granularity === '1d' && linearBody.precision === '1d' && linearBody.skip_limit_up_open === true, `linear body ${JSON.stringify(linearBody)}`)
    expect(linearBody.filter_query === 'exclude_st=1', `filter from the strategy's universe: ${linearBody.filter_query}`)
    expect(JSON.stringify(linearBody.sdl_strategy.components.indicators[0].parameters) === '{"period":5}', 'parameters sent as an object')
    expect((await page.locator('[data-trade-row]').count()) === 6, 'six trade rows')
    await page.getByText('止盈').first().waitFor()
    await page.locator('[data-linear-result] [data-equity-curve]').scrollIntoViewIfNeeded()
    await checkedScreenshot(page, 'backtest-linear-result', { texts: ['单账户交易模拟：趋势突破', '资金曲线', '交易明细', '共 6 笔'], charts: ['[data-equity-curve]'] })

    await page.locator('[data-linear-trades]').scrollIntoViewIfNeeded()
    await checkedScreenshot(page, 'backtest-linear-trades', { texts: ['交易时间', '入场', '止损'] })

    // The linear report saved with its picture beside it, the picture's link rewritten.
    await page.locator('[data-linear-result] [data-export-report]').click()
    await page.locator('[data-export-download]').click()
    await page.getByText('Markdown 报告已保存到').waitFor({ timeout: 15000 })
    const linearFiles = readdirSync(saveDir)
    const md = linearFiles.find((f) => f.startsWith('岚桉量化回测报告_趋势突破_') && f.endsWith('.md'))
    expect(md, `saved files ${linearFiles}`)
    const png = md.replace(/\.md$/, '_chart.png')
    expect(linearFiles.includes(png), `no picture beside the report: ${linearFiles}`)
    expect(readFileSync(join(saveDir, png)).subarray(1, 4).toString() === 'PNG', 'the picture is a PNG')
    const report = readFileSync(join(saveDir, md), 'utf8')
    expect(report.includes(`## 回测曲线图\n\n![回测曲线](./${png})\n\n## 一、核心指标一览`), 'chart section right before the core figures')
    console.log(`e2e backtest: linear report ${md} saved with ${png}`)
    await page.waitForTimeout(300)

    // The batch pane, then a run started by autorun to its reality check.
    await go(`/backtest?strategy_id=${ids.main}`)
    await page.getByText('已选配置：趋势突破').waitFor({ timeout: 10000 })
    await checkedScreenshot(page, 'backtest-batch-config', { texts: ['批量回测配置', '全部 A股', '开始回测'] })
    await go(`/backtest?strategy_id=${ids.main}&autorun=1`)
    await page.locator('[data-batch-result]').waitFor({ timeout: 20000 })
    await page.locator('[data-reality-check]').waitFor()
    const afterAutorun = await page.evaluate(() => location.hash)
    expect(!afterAutorun.includes('autorun'), `autorun left in ${afterAutorun}`)
    const batchBody = routes.log.filter((r) => r.method === 'POST' && r.path === '/api/v2/batch-backtest').pop().body
    expect(batchBody.symbol_mode === 'all' && batchBody.position_size === 1 && batchBody.market_filter?.enabled === false, `batch body ${JSON.stringify(batchBody)}`)
    await checkedScreenshot(page, 'backtest-batch-result', { texts: ['批量单标的回测：趋势突破', '成功回测数', '截面胜率（二项检验）', '✗ 未显著优于随机', '批量结果明细', '600000.SH'] })

    // The batch report has no picture.
    const before = new Set(readdirSync(saveDir))
    await page.locator('[data-batch-result] [data-export-report]').click()
    await page.locator('[data-export-download]').click()
    await page.getByText('Markdown 报告已保存到').waitFor({ timeout: 15000 })
    const added = readdirSync(saveDir).filter((f) => !before.has(f))
    expect(added.length === 1 && added[0].startsWith('岚桉量化批量回测报告_趋势突破_'), `batch report files ${added}`)
    const batchReport = readFileSync(join(saveDir, added[0]), 'utf8')
    expect(!batchReport.includes('## 回测曲线图') && batchReport.includes('## 四、统计显著性检验（Reality Check）'), 'batch report sections')

    // The single-symbol dialog of the best row.
    await page.locator('[data-trade-detail]').first().click()
    await page.locator('[data-single-dialog]').waitFor()
    await checkedScreenshot(page, 'backtest-single-dialog', { texts: ['批量回测详情：趋势突破', '年化收益率', '含加仓', '不复权(后复权)'], charts: ['[data-single-dialog] [data-equity-curve]'] })
    await page.locator('[data-single-close]').click()

    // A cancelled run ends quietly: the DELETE goes out and no message shows.
    await go(`/backtest?strategy_id=${ids.slow}`)
    await page.getByText('已选配置：慢速策略').waitFor({ timeout: 10000 })
    await page.locator('[data-run]').click()
    await page.locator('[data-run-cancel]').waitFor({ timeout: 10000 })
    await page.waitForTimeout(1700)
    await page.locator('[data-run-cancel]').click()
    await page.locator('[data-run]').waitFor({ timeout: 10000 })
    await within(5000, (async () => {
      while (!routes.log.some((r) => r.method === 'DELETE')) await new Promise((r) => setTimeout(r, 100))
    })(), 'cancel request')
    await page.waitForTimeout(1000)
    expect(!(await page.locator('[data-backtest-message]').isVisible()), 'a cancelled run showed a message')

    // A run refused for too many signals opens the dialog instead of a message.
    await go(`/backtest?strategy_id=${ids.low}`)
    await page.getByText('已选配置：宽松策略').waitFor({ timeout: 10000 })
    await page.locator('[data-run]').click()
    await page.locator('[data-low-quality-dialog]').waitFor({ timeout: 15000 })
    expect(!(await page.locator('[data-backtest-message]').isVisible()), 'a refused run showed a message as well')
    await page.getByText('我知道了').click()

    // Every finished run is in the history.
    const history = await page.evaluate(() => window.__lanquantDebug.methods.ListBacktestHistory())
    expect(history.filter((h) => h.mode === 'batch').length === 1 && history.filter((h) => h.mode === 'linear').length === 1, `history ${JSON.stringify(history)}`)
    expect(existsSync(saveDir), 'save folder')
    console.log('e2e backtest: autorun batch with reality check, cancel, low-quality refusal and history checked')
  } finally {
    await context.close()
    await fake.close()
    await bridge.stop()
  }
}
