// The review view inside the loaded application against the fake remote engine service: a fresh
// configuration folder shows "市场情绪" with its built-in modules for the trade day the service
// names; modules added from the library until the dashboard is full; every chart kind drawn; the
// third card dragged onto the first; a card resized; the only dashboard not deletable; a failing
// trade-date query falling back to the last weekday.
import { join } from 'node:path'
import { startFakeEngineService } from '../fakes/engine-service.mjs'
import { REVIEW_DAY, reviewRoutes } from '../fakes/review-routes.mjs'
import { checkedScreenshot, expectEqual, launchBrowser, openApp, startBridge } from '../harness.mjs'

export const name = 'review view'

const BUILTIN = ['涨停 / 跌停', '连板与最高板', '炸板率', '市场宽度', '三大指数']

export default async function run(work) {
  const review = reviewRoutes()
  const fake = await startFakeEngineService({ routes: [review.route] })
  const bridge = await startBridge(work, 'review')
  const context = await launchBrowser(join(work, 'chromium-review'), { viewport: { width: 1440, height: 1800 } })
  try {
    const page = await openApp(context, bridge.address, { engineURL: `${fake.url}/`, lanquant_debug_hooks: '1' })
    await page.waitForFunction(() => !!window.__lanquantDebug)
    const call = (method, ...args) => page.evaluate(([m, a]) => window.__lanquantDebug.call(m, ...a), [method, args])
    const t = (id) => page.locator(`[data-test="${id}"]`)
    const cards = page.locator('[data-module]')
    const titles = () => cards.locator('.rv-title').allTextContents()

    await page.evaluate(() => (location.hash = '#/review'))
    await page.locator('[data-dashboard="市场情绪"]').waitFor({ timeout: 20000 })
    await page.locator('[data-kpi="涨停家数"]').getByText('56').waitFor({ timeout: 20000 })
    expectEqual(await titles(), BUILTIN, 'built-in modules of a fresh folder')
    expectEqual(await t('rv-date').locator('input').inputValue(), REVIEW_DAY, 'trade day from the query')
    if (!review.state.queries.some((q) => q.limit === 200 && q.sql.includes(`'${REVIEW_DAY}'`))) throw new Error('no module query for the trade day with limit 200')
    await page.locator('[data-kpi="炸板率"]').getByText('27.3%').waitFor()

    // The library: four left to add; three added.
    await t('rv-library').click()
    await t('rv-library-dialog').waitFor()
    await page.locator('[data-library]').first().waitFor()
    expectEqual(await page.locator('[data-library]').count(), 4, 'library items to add')
    expectEqual(await page.locator('[data-in-board]').count(), 5, 'library items already on the dashboard')
    await t('rv-remaining').getByText('还可加 5 块').waitFor()
    for (const title of ['涨停名单', '涨停行业', '回头波 10%']) {
      await page.locator(`[data-library="${title}"] [data-action="add"]`).click()
      await page.locator(`[data-in-board="${title}"]`).waitFor()
    }
    expectEqual(await page.locator('[data-library]').count(), 1, 'library items left')

    // Meanwhile two modules of the user's own arrive (as the assistant saves them): a bar and a
    // line. The last library item then finds the dashboard full.
    const [board] = await call('ListReviewDashboards')
    await call('CreateReviewModule', { dashboard_id: board.id, title: '涨停行业分布', note: '', viz: 'bar', sql_text: "SELECT industry AS industry, COUNT(*) AS zt_cnt FROM symbols WHERE market_id = 1 AND '{{trade_date}}' <> '' GROUP BY industry" })
    await call('CreateReviewModule', { dashboard_id: board.id, title: '涨停家数走势', note: '', viz: 'line', w: 6, h: 1, sql_text: "SELECT CAST(trade_date AS VARCHAR) AS trade_date, COUNT(*) AS zt_cnt FROM daily_bars WHERE trade_date <= '{{trade_date}}' GROUP BY trade_date ORDER BY trade_date" })
    await page.locator('[data-library="连板分层"] [data-action="add"]').click()
    await t('rv-error').getByText('当前仪表盘已满（10）').waitFor()
    await t('rv-remaining').getByText('还可加 0 块').waitFor()
    await page.locator('[data-library="连板分层"] [data-action="add"]').and(page.locator('[disabled]')).waitFor()
    await page.keyboard.press('Escape')
    await t('rv-library-dialog').waitFor({ state: 'detached' })
    expectEqual([await t('rv-library').isDisabled(), await t('rv-agent').isDisabled()], [true, true], 'library and assistant buttons when full')
    expectEqual(await cards.count(), 10, 'cards when full')

    // Every chart kind, cells as text.
    await page.locator('[data-card-bars]').waitFor()
    await page.locator('[data-card-line] polyline').waitFor()
    await page.locator('[data-card-pie] path').first().waitFor()
    await page.getByText('<img src=x onerror="window.__xss=1">').waitFor()
    if (await page.evaluate(() => window.__xss === 1 || !!document.querySelector('[data-card-table] img'))) throw new Error('a result cell ran as HTML')
    const shot = await checkedScreenshot(page, 'review-dashboard', {
      texts: ['市场情绪', '涨停家数', '炸板率', '上涨家数', '上证指数', '东方精工', '涨停行业', '涨停行业分布', '涨停家数走势', '3 条'],
      charts: ['[data-card-bars]', '[data-card-line]', '[data-card-pie]'],
    })
    console.log(`e2e review: screenshot ${shot}`)

    // The third card dragged onto the first.
    const before = await call('ListReviewModules', board.id)
    const ids = before.map((m) => m.id)
    await page.locator(`[data-module="${ids[2]}"] .rv-title`).dragTo(page.locator(`[data-module="${ids[0]}"] .rv-title`))
    const want = [ids[2], ids[0], ids[1], ...ids.slice(3)]
    await page.waitForFunction(
      async ([boardId, order]) => {
        const list = await window.__lanquantDebug.call('ListReviewModules', boardId)
        return JSON.stringify(list.map((m) => [m.id, m.sort])) === JSON.stringify(order.map((id, i) => [id, (i + 1) * 10]))
      },
      [board.id, want],
      { timeout: 15000, polling: 500 },
    )
    await page.waitForFunction((first) => document.querySelector('[data-module]')?.getAttribute('data-module') === String(first), ids[2])
    console.log('e2e review: the third card dragged onto the first; sorts 10, 20, … in the new order')

    // A card resized by its corner: two columns wider, one row taller.
    const target = before.find((m) => m.title === '涨停家数走势')
    const handle = page.locator(`[data-module="${target.id}"] [data-resize]`)
    const box = await handle.boundingBox()
    const gridWidth = (await t('rv-grid').boundingBox()).width
    await page.mouse.move(box.x + 5, box.y + 5)
    await page.mouse.down()
    await page.mouse.move(box.x + 5 + (gridWidth / 12) * 2, box.y + 5 + 132, { steps: 8 })
    await page.mouse.up()
    await page.waitForFunction(
      async ([boardId, id]) => {
        const m = (await window.__lanquantDebug.call('ListReviewModules', boardId)).find((x) => x.id === id)
        return m.w === 8 && m.h === 2
      },
      [board.id, target.id],
      { timeout: 15000, polling: 500 },
    )
    console.log('e2e review: a card resized from 6 × 1 to 8 × 2')

    // A module of the user's own edited, hidden and shown again, another deleted.
    const bar = before.find((m) => m.title === '涨停行业分布')
    await page.locator(`[data-module="${bar.id}"] [data-action="edit"]`).click()
    await t('rv-editor').waitFor()
    await t('rv-editor').getByLabel('标题').fill('行业涨停柱状')
    await t('rv-editor-save').click()
    await page.locator(`[data-module="${bar.id}"] .rv-title`, { hasText: '行业涨停柱状' }).waitFor()
    await page.locator(`[data-module="${bar.id}"] [data-card-bars]`).waitFor()
    await page.locator(`[data-module="${target.id}"] [data-action="toggle"]`).click()
    await page.locator(`[data-module="${target.id}"]`).waitFor({ state: 'detached' })
    await t('rv-hidden-toggle').click()
    await page.locator(`[data-module="${target.id}"]`).getByText('已隐藏').waitFor()
    await page.locator(`[data-module="${target.id}"] [data-action="toggle"]`).click()
    await t('rv-hidden-toggle').click()
    await page.locator(`[data-module="${target.id}"] [data-card-line]`).waitFor()
    await page.locator(`[data-module="${bar.id}"] [data-action="delete"]`).click()
    await t('rv-snack').getByText('已删除').waitFor()
    await page.locator(`[data-module="${bar.id}"]`).waitFor({ state: 'detached' })
    expectEqual([await cards.count(), await t('rv-library').isDisabled(), await t('rv-agent').isDisabled()], [9, false, false], 'after a delete')
    if (await page.locator('[data-module] [data-action="edit"]').count() !== 4) throw new Error('built-in modules offer editing')
    console.log('e2e review: a module edited, hidden and shown, another deleted')

    // The only dashboard cannot be deleted.
    await t('rv-menu').click()
    await t('rv-remove').waitFor()
    if (!(await t('rv-remove').getAttribute('class')).includes('v-list-item--disabled')) throw new Error('deleting the only dashboard is offered')
    await page.keyboard.press('Escape')

    // Opened again with the trade-date query failing: the last weekday and the failure shown.
    // (left through the assistant button, which takes its prompt along)
    review.state.failTradeDate = true
    await t('rv-agent').click()
    await page.locator('[data-view="/review"]').waitFor({ state: 'detached' })
    const prompt = await page.evaluate(() => new URLSearchParams(location.hash.split('?')[1] ?? '').get('prompt'))
    expectEqual(prompt, '帮我做一个复盘模块并保存到我的复盘。先说明你想统计什么（例如涨停家数、炸板名单、某行业涨幅）。', 'assistant prompt')
    await page.evaluate(() => (location.hash = '#/review'))
    await t('rv-error').getByText('market store is rebuilding').waitFor({ timeout: 20000 })
    const fallback = await page.evaluate(() => {
      const d = new Date()
      d.setDate(d.getDate() - 1)
      while (d.getDay() === 0 || d.getDay() === 6) d.setDate(d.getDate() - 1)
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
    })
    expectEqual(await t('rv-date').locator('input').inputValue(), fallback, 'fallback trade day')
    console.log(`e2e review: the failing trade-date query fell back to ${fallback}`)
  } finally {
    await context.close()
    await fake.close()
    await bridge.stop()
  }
}
