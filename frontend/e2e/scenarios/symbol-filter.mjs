// The example seeding against the program on a fresh configuration folder (the records and the
// settings file read back through the bridge), and the symbol filter dialog on its harness page
// in headless Chromium: applied, reopened and reset in market 1, then used in market 3.
import { join } from 'node:path'
import { buildHarness, serveStatic } from '../chart/serve.mjs'
import { checkedScreenshot, expectEqual, launchBrowser, startBridge, within } from '../harness.mjs'

export const name = 'symbol filter and example strategies'

// One bound call of the program, as the page's bridge transport makes it.
function bridgeCaller(bridge) {
  const token = new URL(bridge.address).searchParams.get('token')
  return async (method, args = []) => {
    const res = await fetch(`${bridge.origin}/bridge/call`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify({ method, args }),
    })
    const body = await res.json()
    if (typeof body.error === 'string') throw new Error(body.error)
    return body.result ?? null
  }
}

const SEPT_3 = 1788364800 // date -d '2026-09-03T00:00:00+08:00' +%s

export default async function run(work) {
  const bridge = await startBridge(work, 'symbol-filter')
  const call = bridgeCaller(bridge)
  const site = await serveStatic(join(work, 'site'))
  const entry = await within(180000, buildHarness(join(work, 'site'), 'symbol-filter'), 'harness build')
  const context = await launchBrowser(join(work, 'chromium-symbol-filter'))
  try {
    const page = await context.newPage()
    page.on('pageerror', (e) => console.error(`page error: ${e.message}`))
    await page.exposeFunction('__harnessCall', (method, args) => call(method, args))
    await page.goto(`${site.url}${entry}`)
    await page.locator('[data-harness-ready]').waitFor({ timeout: 30000 })

    // ---- Seeding on a fresh configuration folder ----
    expectEqual(await call('ListStrategies'), [], 'strategies before seeding')
    const first = await page.evaluate(() => window.__harness.seed())
    expectEqual(first, { imported: 3, skipped: 0, removed: 0, upgraded: 0, total: 3 }, 'first seeding')
    const records = await call('ListStrategies')
    const byName = Object.fromEntries(records.map((r) => [r.name, r]))
    expectEqual(Object.keys(byName).sort(), ['主力吸筹·3倍温和放量', '缩量守住·量能腰斩', '黄金坑·RSI20反包'].sort(), 'seeded names')
    const stats = (r) => [r.last_backtest_at, r.win_rate, r.avg_return, r.annual_return, r.max_return, r.max_drawdown, r.sharpe]
    expectEqual(stats(byName['缩量守住·量能腰斩']), [SEPT_3, 31, 0.1, 0.1, 20.8, 12.4, -0.34], 'statistics of 缩量守住·量能腰斩')
    expectEqual(stats(byName['黄金坑·RSI20反包']), [SEPT_3, 67, 0.6, 0.6, 31.6, 18.4, 0.35], 'statistics of 黄金坑·RSI20反包')
    expectEqual(stats(byName['主力吸筹·3倍温和放量']), [SEPT_3, 71, 3, 3, 7.3, 5.4, 0.37], 'statistics of 主力吸筹·3倍温和放量')
    const doc = JSON.parse(byName['黄金坑·RSI20反包'].sdl_json)
    expectEqual([doc.strategy_type, doc.version, doc.meta, doc.components.position_strategies[0].type], ['quant', '3.0.0', { is_example: true, level: 'beginner', teach: '超卖后收阳', category: 'oscillate' }, 'position_inverse_pyramid'], 'stored document')
    const config = await call('GetConfig')
    expectEqual([config.demo_strategies_seeded, config.demo_strategies_seed_version], [true, 6], 'seed keys of the settings file')
    expectEqual(await page.evaluate(() => window.__harness.seedIfNeeded()), { seeded: 0, upgraded: 0, skipped: true }, 'second seeding')
    expectEqual((await call('ListStrategies')).length, 3, 'strategies after the second seeding')
    const cards = await page.evaluate(() => window.__harness.cards())
    expectEqual(cards.find((c) => c.name === '缩量守住·量能腰斩'), { name: '缩量守住·量能腰斩', winRate: 31, drawdown: '-12.4%', avg: '+0.1%' }, 'card of 缩量守住·量能腰斩')
    console.log(`e2e examples: seeded ${records.map((r) => r.name).join(', ')} with their statistics; version ${config.demo_strategies_seed_version}`)

    // ---- The filter dialog in market 1 ----
    const t = (id) => page.locator(`[data-test="${id}"]`)
    const check = (id) => t(`sf-check-${id}`).locator('input')
    const applied = async () => JSON.parse((await page.locator('[data-applied]').textContent()) ?? '[]')
    await t('sf-button').click()
    await t('sf-dialog').waitFor()
    await page.getByText('选择左侧筛选项').waitFor()
    await check('exclude_st').click()
    await check('exchange').click()
    await t('sf-chip-SZSE').click()
    await check('price').click()
    await t('sf-min').locator('input').fill('5')
    await t('sf-max').locator('input').fill('30')
    await checkedScreenshot(page, 'symbol-filter-dialog-a-share', { texts: ['高级筛选条件', 'A股', '股价区间（元·不复权）', '3 项已启用', '加载上次', '应用筛选'] })
    await t('sf-apply').click()
    await t('sf-dialog').waitFor({ state: 'detached' })
    const want = [
      { field_id: 'exclude_st', params: { enabled: true } },
      { field_id: 'exchange', params: { values: ['SZSE'] } },
      { field_id: 'price', params: { min: '5', max: '30' } },
    ]
    expectEqual(await applied(), want, 'applied in market 1')
    await page.getByText('3', { exact: true }).first().waitFor() // the count badge
    expectEqual(await t('sf-field').locator('input').inputValue(), '剔除 *ST 股 · 交易所 · 股价区间（元·不复权）', 'field text')
    expectEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('e2eFilter'))), want, 'stored list')

    // Reopened, the dialog shows what was applied; reset hands out nothing.
    await t('sf-button').click()
    await t('sf-dialog').waitFor()
    expectEqual([await check('exclude_st').isChecked(), await check('exchange').isChecked(), await check('price').isChecked(), await check('market_type').isChecked()], [true, true, true, false], 'reopened checkboxes')
    expectEqual(await t('sf-count').textContent(), '3 项已启用', 'reopened count')
    await t('sf-reset').click()
    await t('sf-dialog').waitFor({ state: 'detached' })
    expectEqual(await applied(), [], 'after reset')
    expectEqual(await t('sf-field').locator('input').inputValue(), '未设置', 'field text after reset')

    // ---- Market 3: its own catalogue; load warns of the A-share conditions left out ----
    await page.evaluate(() => localStorage.setItem('e2eFilter', JSON.stringify([{ field_id: 'exchange', params: { values: ['SSE'] } }, { field_id: 'change_pct', params: { min: '-5', max: '5' } }])))
    await page.evaluate(() => (window.__harness.state.marketId = 3))
    // Restored at mount: only the market-3 condition of the stored list.
    await page.waitForFunction(() => window.__harness.state.applied.length === 1)
    expectEqual(await applied(), [{ field_id: 'change_pct', params: { min: '-5', max: '5' } }], 'restored at mount in market 3')
    await t('sf-button').click()
    await t('sf-dialog').waitFor()
    await page.getByText('加密货币').first().waitFor()
    await t('sf-load').click()
    await page.locator('.v-snackbar .bg-warning', { hasText: '已加载 1 项条件' }).waitFor()
    await check('quote_currency').click()
    await t('sf-chip-USDT').click()
    await checkedScreenshot(page, 'symbol-filter-dialog-crypto', { texts: ['高级筛选条件', '加密货币', '报价货币', '成交量区间', '2 项已启用'] })
    if (await page.getByText('剔除 *ST 股').count()) throw new Error('market 3 shows an A-share condition')
    await t('sf-apply').click()
    await t('sf-dialog').waitFor({ state: 'detached' })
    expectEqual(await applied(), [{ field_id: 'change_pct', params: { min: '-5', max: '5' } }, { field_id: 'quote_currency', params: { values: ['USDT'] } }], 'applied in market 3')
    console.log('e2e symbol filter: applied, reopened and reset in market 1; restored, loaded and applied in market 3')
  } finally {
    await context.close()
    await site.close()
    await bridge.stop()
  }
}
