// The parameter lab inside the loaded application against the fake remote engine service: the
// rows of a strategy narrowed to a grid of 12, a symbol found by search, a scan followed by a
// walk-forward run, the experiment listed, reloaded and its recommended values written into the
// strategy; the two walk-forward failures; a slow run that survives a visit to another view and
// is then cancelled.
import { join } from 'node:path'
import { startFakeEngineService } from '../fakes/engine-service.mjs'
import { paramLabRoutes } from '../fakes/param-lab-routes.mjs'
import { checkedScreenshot, expectEqual, launchBrowser, openApp, startBridge } from '../harness.mjs'
import { SCREEN_DOC } from '../fakes/screening-routes.mjs'

export const name = 'parameter lab view'

export default async function run(work) {
  const routes = paramLabRoutes()
  const fake = await startFakeEngineService({ routes: [routes.route] })
  const bridge = await startBridge(work, 'param-lab')
  const context = await launchBrowser(join(work, 'chromium-param-lab'))
  try {
    const page = await openApp(context, bridge.address, { engineURL: `${fake.url}/`, lanquant_debug_hooks: '1' })
    await page.waitForFunction(() => !!window.__lanquantDebug)
    // The home page seeds the example strategies first; the strategy made after them is the newest,
    // which the page opens with.
    await page.locator('[data-home-onboarding]').waitFor({ timeout: 30000 })
    const call = (method, ...args) => page.evaluate(([m, a]) => window.__lanquantDebug.call(m, ...a), [method, args])
    const strategyId = await call('CreateStrategy', { name: '双均线金叉', description: '', sdl_json: JSON.stringify(SCREEN_DOC) })

    await page.evaluate(() => (location.hash = '#/params'))
    const t = (id) => page.locator(`[data-test="${id}"]`)
    const message = (text) => page.locator('[data-test="pl-message"]', { hasText: text }).first().waitFor({ timeout: 15000 })
    await t('pl-guide').waitFor({ timeout: 20000 })
    await page.locator('[data-row="ma2.period"]').waitFor()
    expectEqual(await t('pl-badge').textContent(), '网格组合数超过 2000 上限，请缩小参数范围或改用随机/贝叶斯搜索', 'badge of the default rows')

    // Narrow the grid to 4 × 3.
    const setField = async (attr, name, value) => {
      const input = page.locator(`[${attr}="${name}"]`)
      await input.fill(String(value))
      await input.press('Tab')
    }
    await setField('data-row-step', 'ma1.period', 10)
    await setField('data-row-min', 'ma2.period', 40)
    await setField('data-row-max', 'ma2.period', 60)
    await setField('data-row-step', 'ma2.period', 10)
    await page.getByText('回测 13 次（12 组 + 默认 1 次）').waitFor()

    // The symbol by search.
    await t('pl-symbols').locator('input').fill('平安')
    await t('pl-search').click()
    await page.locator('[data-search-row="000001.SZ"]').click()
    await t('pl-picked').getByText('000001.SZ 平安银行').waitFor()

    // Scan, then walk-forward.
    await t('pl-wfo').locator('input').check()
    await t('pl-run').click()
    await t('pl-phase').waitFor({ timeout: 10000 })
    await page.locator('[data-window-row]').first().waitFor({ timeout: 30000 })
    await message('扫描完成')
    const scanReq = routes.submitted.find((s) => s.kind === 'scan').body
    expectEqual(
      [scanReq.symbols, scanReq.market_id, scanReq.search_mode, scanReq.metric, scanReq.commission, scanReq.slippage, scanReq.position_size, scanReq.initial_capital, scanReq.strategy_id, scanReq.strategy_name],
      [['000001.SZ'], 1, 'grid', 'total_return', 0.001, 0, 1, 100000, strategyId, '双均线金叉'],
      'scan request',
    )
    expectEqual(scanReq.param_ranges, { 'ma1.period': { min: 10, max: 40, step: 10 }, 'ma2.period': { min: 40, max: 60, step: 10 } }, 'ranges sent')
    const wfoReq = routes.submitted.find((s) => s.kind === 'wfo').body
    expectEqual([wfoReq.best_params, wfoReq.in_sample_months, wfoReq.out_sample_months, wfoReq.wfo_trials], [{ 'ma1.period': 20, 'ma2.period': 50 }, 12, 3, 10], 'walk-forward request')
    expectEqual(await page.locator('[data-window-row]').count(), 2, 'walk-forward windows')

    // The experiment is stored with its configuration.
    const stored = await call('ListParamExperiments', strategyId)
    expectEqual(stored.length, 1, 'experiments stored')
    const exp = await call('GetParamExperiment', stored[0].id)
    expectEqual([exp.experiment_type, exp.best_metric_name, exp.results.length, exp.wfo_windows.length, exp.config.wfo_enabled, exp.config.symbols, exp.config.param_labels['ma1.period']], ['grid', 'total_return', 12, 2, true, ['000001.SZ'], '20日均线 · 周期'], 'stored experiment')

    await page.locator('[data-tab="summary"]').click()
    const summaryShot = await checkedScreenshot(page, 'param-lab-summary', {
      texts: ['WFO 推荐参数', '应用 WFO 推荐', '20日均线 · 周期: 20', '60日均线 · 周期: 45', '20.00%', '共 12 组 · 网格 · 2.3 s', '最优 vs 默认', 'WFO 汇总', '50.0%'],
    })
    console.log(`e2e param lab: screenshot ${summaryShot}`)
    await page.locator('[data-tab="heatmap"]').click()
    const heatShot = await checkedScreenshot(page, 'param-lab-heatmap', { texts: ['20日均线 · 周期 × 60日均线 · 周期（按总收益率着色）', '较差', '较好'], charts: ['[data-test="pl-heatmap"]'] })
    expectEqual(await page.locator('[data-heat-cell]').count(), 12, 'heat-map cells')
    console.log(`e2e param lab: screenshot ${heatShot}`)
    await page.locator('[data-tab="table"]').click()
    await page.locator('[data-result-row]').first().waitFor()
    await page.getByText('no data for 000001.SZ').waitFor()

    // Reloaded from history, then applied.
    await page.locator('[data-tab="history"]').click()
    await page.locator(`[data-view-experiment="${stored[0].id}"]`).click()
    await message('已加载历史实验')
    await page.locator('[data-window-row]').first().waitFor()
    await page.locator('[data-tab="summary"]').click()
    await t('pl-apply').click()
    await message('最优参数已写入策略')
    const saved = JSON.parse((await call('GetStrategy', strategyId)).sdl_json)
    expectEqual(saved.components.indicators.map((i) => i.parameters.period), [20, 45], 'periods written into the strategy')
    console.log('e2e param lab: scan and walk-forward stored, reloaded and applied')

    // The two walk-forward failures. The rows now follow the applied values and span more than
    // the grid's cap, so these runs sample.
    expectEqual(await t('pl-badge').textContent(), '网格组合数超过 2000 上限，请缩小参数范围或改用随机/贝叶斯搜索', 'badge after apply')
    await page.locator('[data-segment="random"]').click()
    await page.getByText('回测 31 次（30 组 + 默认 1 次）').waitFor()
    const wfoField = (label) => page.getByLabel(label, { exact: true })
    await wfoField('样本内(月)').fill('24')
    await t('pl-run').click()
    await page.getByText('回测区间太短，切不出完整的步进验证窗口。').waitFor({ timeout: 30000 })
    await wfoField('样本内(月)').fill('12')
    await wfoField('每窗试验').fill('99')
    await t('pl-run').click()
    await page.getByText('所有步进验证窗口的样本外检验都失败了，请换区间或调整参数范围后再试。').waitFor({ timeout: 30000 })
    console.log('e2e param lab: both walk-forward failures explained')

    // A slow run goes on while another view is shown, then is cancelled.
    await t('pl-symbols').locator('input').fill('SLOW.SH')
    await t('pl-run').click()
    await t('pl-cancel').waitFor()
    await page.evaluate(() => (location.hash = '#/home'))
    await page.locator('[data-view="/params"]').waitFor({ state: 'detached' })
    await page.evaluate(() => (location.hash = '#/params'))
    await t('pl-cancel').waitFor({ timeout: 10000 })
    await t('pl-progress').waitFor()
    await t('pl-cancel').click()
    await message('已取消')
    await t('pl-run').waitFor()
    if (!fake.requests.some((r) => r.method === 'DELETE' && r.path.startsWith('/api/v2/param-lab/lab-'))) throw new Error('no cancel reached the service')
    console.log('e2e param lab: a run kept across views and cancelled')
  } finally {
    await context.close()
    await fake.close()
    await bridge.stop()
  }
}
