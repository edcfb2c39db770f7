// The screening view inside the loaded application against the fake remote engine service: a
// custom pool screened to its hits, the hits searched, exported to CSV through the bridge's
// save seam and starred into the favorites, and a slow job cancelled.
import { existsSync, mkdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { startFakeEngineService } from '../fakes/engine-service.mjs'
import { SCREEN_DOC, screeningRoutes } from '../fakes/screening-routes.mjs'
import { checkedScreenshot, expectEqual, launchBrowser, openApp, startBridge, within } from '../harness.mjs'

export const name = 'screening view'

export default async function run(work) {
  const routes = screeningRoutes()
  const fake = await startFakeEngineService({ routes: [routes.route] })
  const saveDir = join(work, 'saved')
  mkdirSync(saveDir, { recursive: true })
  const bridge = await startBridge(work, 'screening', { LANQUANT_TEST_SAVE_DIR: saveDir })
  const context = await launchBrowser(join(work, 'chromium-screening'))
  try {
    const page = await openApp(context, bridge.address, { engineURL: `${fake.url}/`, lanquant_debug_hooks: '1' })
    await page.waitForFunction(() => !!window.__lanquantDebug)
    // The home page seeds the example strategies first; the strategy made after them is the newest,
    // which the page opens with.
    await page.locator('[data-home-onboarding]').waitFor({ timeout: 30000 })
    const call = (method, ...args) => page.evaluate(([m, a]) => window.__lanquantDebug.call(m, ...a), [method, args])
    await call('CreateStrategy', { name: '双均线金叉', description: '20日线上穿60日线', sdl_json: JSON.stringify(SCREEN_DOC) })

    await page.evaluate(() => (location.hash = '#/screening'))
    const t = (id) => page.locator(`[data-test="${id}"]`)
    await t('sc-idle').waitFor({ timeout: 20000 })
    await page.getByText('20日线上穿60日线').waitFor()

    // A custom pool of three codes.
    await page.locator('[data-segment="custom"]').click()
    await t('sc-manual').locator('textarea').fill('600519.SH, 000001.SZ，300750.SZ')
    await t('sc-run').click()
    await t('sc-running').waitFor({ timeout: 10000 })
    await t('sc-result').waitFor({ timeout: 20000 })
    const req = routes.submitted[0]
    expectEqual(req.symbols, ['600519.SH', '000001.SZ', '300750.SZ'], 'symbols sent')
    expectEqual([req.market_id, req.signal_mode, req.timeframe, req.warmup_days, req.market_filter], [1, 'last_bar', '1d', 180, { enabled: false }], 'request')
    if (req.end_date !== req.ref_date || req.start_date !== req.ref_date) throw new Error(`dates of the request ${JSON.stringify(req)}`)
    await page.locator('[data-hit]').first().waitFor()
    expectEqual(await page.locator('[data-hit]').count(), 3, 'hits listed')
    const shot = await checkedScreenshot(page, 'screening-hits', {
      texts: ['命中标的 (3)', '贵州茅台', '宁德时代,创业板', '扫描标的', '1.2s', '大盘满足：沪深300 收盘价站上20日均线（2024-06-28）', '已完成: 3 命中标的'],
    })
    console.log(`e2e screening: screenshot ${shot}`)

    // Search, then export what is listed.
    await t('sc-search').locator('input').fill('平安')
    await page.getByText('命中标的 (1)').waitFor()
    await t('sc-search').locator('input').fill('')
    await page.getByText('命中标的 (3)').waitFor()
    await t('sc-export').click()
    await page.getByText('已保存到').waitFor({ timeout: 10000 })
    const file = join(saveDir, 'screening_' + (await page.evaluate(() => {
      const d = new Date()
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
    })) + '.csv')
    if (!existsSync(file)) throw new Error(`no export at ${file}`)
    expectEqual(readFileSync(file, 'utf8').split('\n'), [
      '\ufeff代码,名称,信号日期,ma20,rsi14,Close,close',
      '600519.SH,贵州茅台,2024-06-28,1523.4568,61.2000,1550.0000,1550.0000',
      '000001.SZ,平安银行,2024-06-28,10.1000,38.5000,,',
      '300750.SZ,"宁德时代,创业板",2024-06-27,180.2500,,,',
    ], 'exported CSV')
    console.log(`e2e screening: exported ${file}`)

    // A star adds one favorite, "加入自选" the rest.
    await page.locator('[data-star="000001.SZ"]').click()
    await page.getByText('已将 000001.SZ 加入自选').waitFor()
    await t('sc-add-all').click()
    await page.getByText('已加入 2 个自选').waitFor()
    expectEqual((await call('ListFavorites', 1)).map((f) => [f.symbol, f.name]).sort(), [['000001.SZ', '平安银行'], ['300750.SZ', '宁德时代,创业板'], ['600519.SH', '贵州茅台']], 'favorites')

    // A slow job cancelled: the button, the message, the remote cancel.
    await t('sc-manual').locator('textarea').fill('SLOW.SH')
    await t('sc-run').click()
    await t('sc-cancel').waitFor()
    await page.getByText('扫描 1/3').first().waitFor({ timeout: 10000 })
    await t('sc-cancel').click()
    await t('sc-run').waitFor()
    await page.locator('[data-toolbar-title]').waitFor()
    await within(5000, page.getByText('取消', { exact: true }).first().waitFor(), 'cancel message')
    const subtitle = await page.locator('.wb-toolbar-subtitle').textContent()
    expectEqual(subtitle?.trim(), '取消', 'message after cancel')
    if (!fake.requests.some((r) => r.method === 'DELETE' && r.path.startsWith('/api/v2/screening/'))) throw new Error('no cancel reached the service')
    console.log('e2e screening: a slow job cancelled shows "取消"')

    // The configuration is kept per market.
    const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('screening-config-1')))
    expectEqual([saved.poolMode, saved.manualSymbols, saved.signalMode], ['custom', 'SLOW.SH', 'last_bar'], 'saved configuration')
  } finally {
    await context.close()
    await fake.close()
    await bridge.stop()
  }
}
