// The strategy page in the real program, signed in to the fake website:
//  1. opening seeds the three examples as cards;
//  2. a strategy built in the editor (an indicator, a compare, an entry signal, an inverse
//     pyramid), validated and saved; "/strategy?edit=<id>" opens it and drops the key;
//  3. watching it starts a monitor task in the program;
//  4. copying it to the cloud creates a cloud strategy, the cloud tab shows it "已同步", and a
//     second copy updates it; a cloud strategy whose list entry lacks its document imports;
//  5. the market tab refuses a document without indicators and downloads one into a backtest;
//  6. a deleted example stays away when the page opens again.
import { join } from 'node:path'
import { SESSION_TOKEN, startFakeWebsite } from '../fakes/website.mjs'
import { CLOUD_SEED, strategyRoutes } from '../fakes/strategy-routes.mjs'
import { checkedScreenshot, forwardOrigin, launchBrowser, openApp, signedInSession, startBridge } from '../harness.mjs'

export const name = 'strategy page'

const WEBSITE = 'https://www.lanquant.example'

function expect(ok, what) {
  if (!ok) throw new Error(what)
}

async function call(page, method, ...args) {
  return page.evaluate(({ m, a }) => window.__lanquantDebug.methods[m](...a), { m: method, a: args })
}

const toast = (page, text) => page.locator('[data-toast]').getByText(text).first().waitFor({ timeout: 15000 })

// Chooses an entry of a Vuetify select.
async function choose(page, select, option) {
  await select.locator('.v-field').click()
  await page.locator('.v-overlay-container .v-list-item').filter({ hasText: option }).first().click()
  await page.waitForTimeout(150)
}

const card = (page, title) => page.locator('[data-strategy-card]').filter({ has: page.locator('[data-card-title]', { hasText: title }) })

async function menuEntry(page, cardLocator, entry) {
  await cardLocator.locator('[data-card-menu]').click()
  await page.locator(`.v-overlay-container [${entry}]`).last().click()
}

async function buildStrategy(page) {
  await page.locator('[data-new-strategy]').click()
  const editor = page.locator('[data-strategy-editor]')
  await editor.waitFor()
  await editor.locator('[data-editor-name] input').fill('E2E 收阳守均线')
  await editor.locator('[data-library-entry="ma"]').click()
  await editor.locator('[data-canvas-tab="condition"]').click()
  await editor.locator('[data-library-entry="compare"]').click()
  // Close > Open: the right side from the base operands.
  await choose(page, editor.locator('[data-param="right"] .v-select').nth(1), '开盘价')
  await editor.locator('[data-expr-preview]').getByText('收盘价 > 开盘价').waitFor()
  await editor.locator('[data-canvas-tab="signal"]').click()
  await editor.locator('[data-library-entry="signal_entry"]').click()
  await choose(page, editor.locator('[data-param="trigger_condition"] .v-select'), '比较')
  await editor.locator('[data-canvas-tab="position"]').click()
  await editor.locator('[data-library-entry="position_inverse_pyramid"]').click()
  await editor.locator('[data-position-plan]').getByText('首仓 10.0%').waitFor()
  await editor.locator('[data-progress-state]').getByText('可验证').waitFor()
  await checkedScreenshot(page, 'strategy-editor', { texts: ['策略画布', '组件库', '资金占用预估', '倒金字塔'] })

  await editor.locator('[data-editor-validate]').click()
  await page.locator('[data-validation-dialog]').getByText('策略验证通过').waitFor()
  await page.keyboard.press('Escape')
  await page.locator('[data-validation-dialog]').waitFor({ state: 'hidden' })
  await editor.locator('[data-editor-sdl]').click()
  const code = page.locator('[data-sdl-code]')
  await code.getByText('"position_inverse_pyramid"').waitFor()
  expect((await code.locator('.tok-key').count()) > 10, 'the SDL preview colours no keys')
  await page.keyboard.press('Escape')
  await code.waitFor({ state: 'hidden' })
  await editor.locator('[data-editor-save]').click()
  await toast(page, '策略已保存')
  await editor.waitFor({ state: 'hidden' })
  await card(page, 'E2E 收阳守均线').waitFor()

  const saved = (await call(page, 'ListStrategies')).find((s) => s.name === 'E2E 收阳守均线')
  const doc = JSON.parse(saved.sdl_json)
  const types = [
    doc.components.indicators.map((c) => c.type),
    doc.components.conditions.map((c) => [c.type, c.parameters.left, c.parameters.right]),
    doc.components.signals.entry.parameters.trigger_condition,
    doc.components.position_strategies.map((c) => c.type),
  ]
  expect(
    JSON.stringify(types) === JSON.stringify([['MA'], [['compare', 'Close', 'Open']], 'i2', ['position_inverse_pyramid']]),
    `saved document ${JSON.stringify(types)}`,
  )
  return saved.id
}

export default async function run(work) {
  const cloud = strategyRoutes()
  const site = await startFakeWebsite({ routes: cloud.routes })
  const bridge = await startBridge(work, 'strategy', { TAMOR_TEST_WEBSITE_URL: site.url })
  const context = await launchBrowser(join(work, 'chromium-strategy'))
  try {
    const session = signedInSession(SESSION_TOKEN)
    const page = await openApp(context, `${bridge.address}#/strategy`, { lanquant_debug_hooks: '1', websiteURL: site.url, sw_session: session })
    await forwardOrigin(page, WEBSITE, site.url)

    // ---- 1. Seeded examples ----
    for (const title of ['缩量守住·量能腰斩', '黄金坑·RSI20反包', '主力吸筹·3倍温和放量']) await card(page, title).waitFor({ timeout: 30000 })
    await checkedScreenshot(page, 'strategy-cards', { texts: ['本地策略', '回测 9/', '年化', '+0.6%', '开始盯盘'] })

    // ---- 2. Editor ----
    const id = await buildStrategy(page)
    await page.evaluate((sid) => (location.hash = `#/strategy?edit=${sid}`), id)
    const editor = page.locator('[data-strategy-editor]')
    await editor.waitFor()
    expect((await editor.locator('[data-editor-name] input').inputValue()) === 'E2E 收阳守均线', 'the editor opened another strategy')
    await page.waitForFunction(() => location.hash === '#/strategy')
    await editor.locator('[data-canvas-tab="position"]').click()
    await editor.locator('[data-canvas-item]').first().waitFor()
    await editor.locator('[data-editor-back]').click()
    await editor.waitFor({ state: 'hidden' })
    console.log('e2e strategy: built, validated and saved in the editor; ?edit opened it and left the address')

    // ---- 3. Watching ----
    const mine = card(page, 'E2E 收阳守均线')
    await mine.locator('[data-watch]').click()
    await toast(page, '已开始盯盘，工具将按该规则扫描最新交易日')
    await mine.locator('[data-watch-chip]').getByText('盯盘中').waitFor()
    const tasks = await call(page, 'ListMonitorTasks')
    expect(tasks.some((t) => t.strategy_id === id && t.target_mode === 'all' && t.timeframe === '1d'), `monitor tasks ${JSON.stringify(tasks)}`)
    await mine.locator('[data-watch]').click()
    await toast(page, '已停止盯盘')

    // ---- 4. Cloud ----
    await menuEntry(page, mine, 'data-copy-cloud')
    await toast(page, '已在云端新建一份')
    const created = cloud.state.calls.filter((c) => c.method === 'POST')
    expect(created.length === 1 && created[0].body.source === 'desktop' && !created[0].body.sdl_json.includes('cloud_id'), `POST ${JSON.stringify(created)}`)
    const cloudId = [...cloud.state.cloud.keys()].find((k) => k !== CLOUD_SEED.id)
    const local = await call(page, 'GetStrategy', id)
    expect(JSON.parse(local.sdl_json).meta?.cloud_id === cloudId, `local meta ${local.sdl_json}`)

    await menuEntry(page, mine, 'data-copy-cloud')
    await toast(page, '已保存并同步到云端')
    const patched = cloud.state.calls.filter((c) => c.method === 'PATCH')
    expect(patched.length === 1 && patched[0].path.endsWith(`/${cloudId}`) && cloud.state.cloud.size === 2, 'the second copy did not update the first')

    cloud.state.listShape = 'items'
    await page.locator('[data-tab="cloud"]').click()
    await page.waitForFunction(() => location.hash === '#/strategy?tab=cloud')
    const ours = page.locator(`[data-cloud-id="${cloudId}"]`)
    await ours.locator('[data-synced]').getByText('已同步').waitFor({ timeout: 15000 })
    const seeded = page.locator(`[data-cloud-id="${CLOUD_SEED.id}"]`)
    await menuEntry(page, seeded, 'data-cloud-import')
    await toast(page, '已导入到本地策略')
    await seeded.locator('[data-synced]').waitFor()
    expect(cloud.state.calls.some((c) => c.method === 'GET' && c.path.endsWith(`/${CLOUD_SEED.id}`)), 'the entry without its document was not fetched')
    await checkedScreenshot(page, 'strategy-cloud', { texts: ['云端策略', '已同步', '云端突破', '+18.5%'] })
    console.log('e2e strategy: copied to the cloud once, updated the second time, imported an entry without its document')

    // ---- 5. Market ----
    await page.locator('[data-tab="market"]').click()
    await page.locator('[data-market-id="42"]').waitFor()
    expect((await page.locator('[data-market-pager]').count()) === 0, 'a reply without total_pages shows a pager')
    await checkedScreenshot(page, 'strategy-market', { texts: ['策略市场', '均线金叉共享', '下载并回测', '回测报告', '+12.5%'] })
    await page.locator('[data-market-id="43"] [data-market-download]').click()
    await toast(page, '策略数据格式不正确')
    await page.locator('[data-market-id="42"] [data-market-download]').click()
    await toast(page, '已导入本地，正在进入回测')
    await page.waitForFunction(() => /^#\/backtest\?strategy_id=\d+&autorun=1$/.test(location.hash))
    const newId = Number(/strategy_id=(\d+)/.exec(await page.evaluate(() => location.hash))[1])
    expect((await call(page, 'GetStrategy', newId))?.name === '均线金叉共享', 'the market strategy was not stored')
    console.log('e2e strategy: the market refused a document without indicators and downloaded one into a backtest')

    // ---- 6. Deleting an example ----
    await page.evaluate(() => (location.hash = '#/strategy'))
    const example = card(page, '黄金坑·RSI20反包')
    await example.waitFor()
    await menuEntry(page, example, 'data-delete')
    await page.locator('[data-confirm-dialog]').getByText('确定删除策略「黄金坑·RSI20反包」？此操作不可撤销。').waitFor()
    await page.locator('[data-confirm-dialog] [data-confirm]').click()
    await toast(page, '已删除策略「黄金坑·RSI20反包」')
    await page.reload()
    await card(page, '缩量守住·量能腰斩').waitFor({ timeout: 30000 })
    await page.waitForTimeout(500)
    expect((await card(page, '黄金坑·RSI20反包').count()) === 0, 'the deleted example came back')
    const config = await call(page, 'GetConfig')
    expect((config.dismissed_default_strategies ?? []).includes('黄金坑·RSI20反包'), `dismissed ${JSON.stringify(config.dismissed_default_strategies)}`)
    console.log('e2e strategy: a deleted example stays away')
    await page.close()
  } finally {
    await context.close()
    await bridge.stop()
    await site.close()
  }
}
