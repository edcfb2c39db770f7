// The limit-up page against the fake remote engine service (market 1): the preview of the
// market-1 list, the rules with the minute-bar banner and a preset, a run with its log to the
// report, a daily K-line window from a trade and a minute window from a double click on its
// entry day (both with trade marks, stacked, dragged, maximised and saved as pictures), and a
// cancelled run ending without an error.
import { existsSync, mkdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { startFakeEngineService } from '../fakes/engine-service.mjs'
import { klineSeries } from '../fakes/kline-data.mjs'
import { limitUpRoutes } from '../fakes/limitup-routes.mjs'
import { SESSION_TOKEN, startFakeWebsite } from '../fakes/website.mjs'
import { checkedScreenshot, forwardOrigin, launchBrowser, openApp, signedInSession, startBridge, within } from '../harness.mjs'
import { countColour, decodePNG } from '../png.mjs'

export const name = 'limit-up view'

const WEBSITE = 'https://www.lanquant.example'

function expect(cond, what) {
  if (!cond) throw new Error(what)
}

async function waitFor(what, test, ms = 10000) {
  await within(ms, (async () => {
    while (!test()) await new Promise((r) => setTimeout(r, 100))
  })(), what)
}

const minuteTitle = /(\d{4}-\d{2}-\d{2}) 分钟K/

// Double-clicks the daily chart at x (relative to its canvas) and returns the day of the minute
// window that opens, closing that window again unless asked to keep it.
async function minuteDayAt(page, daily, x, keep = false) {
  const canvas = daily.locator('[data-kline-canvas]')
  const box = await canvas.boundingBox()
  const before = await page.locator('[data-kline-window="minute"]').count()
  await canvas.dblclick({ position: { x, y: box.height * 0.35 } })
  const minute = page.locator('[data-kline-window="minute"]').nth(before)
  await minute.waitFor({ timeout: 10000 })
  const day = minuteTitle.exec(await minute.locator('[data-window-title]').innerText())?.[1]
  if (!keep) await minute.locator('[data-window-close]').click()
  return day
}

export default async function run(work) {
  const routes = limitUpRoutes()
  const fake = await startFakeEngineService({ routes: [routes.handler] })
  const site = await startFakeWebsite()
  const saveDir = join(work, 'saved')
  mkdirSync(saveDir, { recursive: true })
  const bridge = await startBridge(work, 'limit-up', { TAMOR_TEST_WEBSITE_URL: site.url, LANQUANT_TEST_SAVE_DIR: saveDir })
  const context = await launchBrowser(join(work, 'chromium-limit-up'), { timezoneId: 'Asia/Shanghai' })
  try {
    const session = signedInSession(SESSION_TOKEN)
    const page = await openApp(context, `${bridge.address}#/limit-up`, {
      lanquant_debug_hooks: '1',
      engineURL: `${fake.url}/`,
      websiteURL: site.url,
      sw_session: session,
      appMarketId: '1',
      limitUpConfig: JSON.stringify({ startDate: '2024-01-02', endDate: '2024-06-28' }),
    })
    await forwardOrigin(page, WEBSITE, site.url)
    await page.locator('[data-limit-up-view]').waitFor({ timeout: 30000 })

    // ---- Step 1: the preview of the whole market ----
    await page.locator('[data-preview-count]').getByText('4,321').waitFor({ timeout: 15000 })
    expect((await page.locator('[data-preview-sample]').count()) === 5, 'five preview samples')
    const asked = routes.log.find((r) => r.path === '/api/v2/market/symbols')?.query
    expect(asked?.market_id === '1' && asked.page === '1' && asked.page_size === '10', `preview query ${JSON.stringify(asked)}`)
    await checkedScreenshot(page, 'limit-up-scope', { texts: ['涨停板回测', 'A 股涨停板策略历史模拟（未复权口径）', '选股与资金', '支股票', '浦发银行', '资金与费用', '回测区间'] })

    // ---- Step 2: the rules; the conservative preset ----
    await page.locator('[data-next]').click()
    await page.locator('[data-step-rules]').waitFor()
    const banner = page.locator('[data-minute-banner]')
    await banner.getByText('1 分钟 K 线（数据已预同步）').waitFor()
    await banner.getByText('形态「纯封板」需分钟线区分').waitFor()
    await page.locator('[data-preset="conservative"]').click()
    await page.getByText('止损：6%').waitFor()
    await page.getByText('最低历史封板率：50%').waitFor()
    await checkedScreenshot(page, 'limit-up-rules', { texts: ['保守型', '入场条件', '出场规则', '风险控制', '价格口径：未复权', '北交所'] })
    await page.locator('[data-exit-card] [data-field="indexDropOn"]').scrollIntoViewIfNeeded()
    await checkedScreenshot(page, 'limit-up-rules-exit', { texts: ['指定时间平仓', '炸板止损：关闭', '指数大跌过滤', '指数跌幅阈值：1.5%', '大跌次日同样跳过', '封板成交概率：60%'] })

    // ---- The run to its report ----
    await page.locator('[data-step-rules] [data-run]').click()
    await page.locator('[data-run-progress]').waitFor({ timeout: 5000 })
    await page.locator('[data-limit-up-report]').waitFor({ timeout: 20000 })
    const body = routes.log.find((r) => r.method === 'POST' && r.path === '/api/v2/limit-up').body
    const want = {
      market_id: 1, symbols: [], start_date: '2024-01-02', end_date: '2024-06-28', limit_up_pct: 9.5, min_seal_rate: 50, seal_fill_prob: 0.6,
      stop_loss_pct: 6, max_hold_days: 5, trailing_stop_pct: 3, index_drop_filter_pct: 1.5, commission_pct: 0.025, stamp_tax_pct: 0.1,
      position_ratio: 0.2, minute_freq: '1min', random_seed: 42, board_type: 'B', target_board: 1,
    }
    for (const [k, v] of Object.entries(want)) expect(JSON.stringify(body[k]) === JSON.stringify(v), `request ${k}: ${JSON.stringify(body[k])}, want ${JSON.stringify(v)}`)
    expect(!('filter_query' in body), 'a filter query without conditions')
    const log = await page.locator('[data-log-line]').allInnerTexts()
    for (const line of ['正在解析标的列表…', '提交任务...', 'Job lu-1', '解析标的：4321 只', '逐日模拟打板交易', '回测完成']) {
      expect(log.some((l) => /^\[\d{2}:\d{2}:\d{2}\] /.test(l) && l.endsWith(line)), `log lacks ${line}: ${JSON.stringify(log)}`)
    }
    const figure = (key) => page.locator(`[data-figure="${key}"] .lu-figure`).innerText()
    expect((await figure('totalReturn')) === '12.00%', `total return ${await figure('totalReturn')}`)
    expect((await figure('sealRate')) === '70.0%', `seal rate ${await figure('sealRate')}`)
    expect((await figure('trades')) === '5' && (await figure('winRate')) === '60.0%', 'trade count and win rate')
    const rows = await page.locator('[data-trade-row]').allInnerTexts()
    expect(rows.length === 5 && rows[0].includes('2024-06-25') && rows[4].includes('2024-02-08'), `trades newest first: ${JSON.stringify(rows)}`)
    const months = await page.locator('[data-month-cell]').allInnerTexts()
    expect(months.length === 6 && months[0].startsWith('2024-06'), `monthly cells ${JSON.stringify(months)}`)
    await checkedScreenshot(page, 'limit-up-report', {
      texts: ['回测结果', '总收益', '历史封板率', '资金曲线', '起始 2024-01-02 · 10.0万', '结束 2024-06-28 · 11.2万', '出场原因分布', '跳过原因统计', '连板层级表现', '封板时刻分布', '一字板 vs 普通板', '月度收益', '交易明细 (5)', '运行日志'],
      charts: ['[data-limit-up-curve] svg'],
    })
    await page.locator('[data-trade-list]').scrollIntoViewIfNeeded()
    await checkedScreenshot(page, 'limit-up-report-tables', { texts: ['首板', '二板', '10:00-11:30', '普通板', '2024-06', '次日未涨停', '查看K线'] })

    // ---- The daily window of a trade ----
    const trade = page.locator('[data-trade-row]').filter({ hasText: '2024-03-05' })
    await trade.locator('[data-view-kline]').click()
    const daily = page.locator('[data-kline-window="daily"]')
    await daily.waitFor({ timeout: 10000 })
    await daily.getByText('600000.SH 日K').waitFor()
    await daily.getByText('浦发银行').waitFor({ timeout: 15000 })
    await daily.getByText('不复权，与打板回测口径一致').waitFor()
    const dayBars = klineSeries({ symbol: '600000.SH', precision: '1d', start: '2023-12-03', end: '2024-06-28' }).bars
    await daily.locator('[data-bar-count]').getByText(`${dayBars.length} 根K线`).waitFor({ timeout: 15000 })
    await trade.locator('[data-view-kline]').click()
    expect((await page.locator('[data-kline-window="daily"]').count()) === 1, 'a second daily window for the same symbol')
    await page.waitForTimeout(500)
    const dailyCanvas = decodePNG(await daily.locator('[data-kline-canvas]').screenshot())
    expect(countColour(dailyCanvas, '#2563EB') > 40, 'no buy marks in the daily window')

    // Dragged by its head, kept on screen.
    const head = daily.locator('[data-window-head]')
    const b0 = await daily.boundingBox()
    const hb = await head.boundingBox()
    await page.mouse.move(hb.x + 300, hb.y + 20)
    await page.mouse.down()
    await page.mouse.move(hb.x + 302, hb.y + 21)
    const still = await daily.boundingBox()
    expect(still.x === b0.x && still.y === b0.y, 'moved before 4 pixels')
    await page.mouse.move(hb.x + 420, hb.y + 90, { steps: 5 })
    await page.mouse.up()
    const b1 = await daily.boundingBox()
    expect(Math.abs(b1.x - b0.x - 120) <= 2 && Math.abs(b1.y - b0.y - 70) <= 2, `dragged from ${JSON.stringify(b0)} to ${JSON.stringify(b1)}`)
    await page.mouse.move(b1.x + 300, b1.y + 20)
    await page.mouse.down()
    await page.mouse.move(b1.x + 300, -400, { steps: 5 })
    await page.mouse.up()
    expect((await daily.boundingBox()).y >= 0, 'the window left the screen')

    // ---- The minute window of the entry day: find the bar by two probes of the bar spacing ----
    const cbox = await daily.locator('[data-kline-canvas]').boundingBox()
    const index = (d) => dayBars.findIndex((b) => b.time === d)
    const x1 = cbox.width * 0.3
    const d1 = await minuteDayAt(page, daily, x1)
    const d2 = await minuteDayAt(page, daily, x1 + 120)
    const space = 120 / (index(d2) - index(d1))
    expect(index(d1) >= 0 && space > 1, `probes ${d1} ${d2}`)
    let x = x1 + (index('2024-03-05') - index(d1)) * space
    let day = await minuteDayAt(page, daily, x, true)
    for (let tries = 0; day !== '2024-03-05' && tries < 3; tries++) {
      await page.locator('[data-kline-window="minute"] [data-window-close]').click()
      x += (index('2024-03-05') - index(day)) * space
      day = await minuteDayAt(page, daily, x, true)
    }
    expect(day === '2024-03-05', `minute window of ${day}`)
    const minute = page.locator('[data-kline-window="minute"]')
    await minute.getByText('600000.SH 2024-03-05 分钟K').waitFor()
    await minute.locator('[data-bar-count]').getByText('240 根K线').waitFor({ timeout: 15000 })
    const minuteAsk = routes.log.filter((r) => r.body?.precision === '1m').at(-1).body
    expect(minuteAsk.symbol === '600000.SH' && minuteAsk.start === '2024-03-05' && minuteAsk.end === '2024-03-05', `minute request ${JSON.stringify(minuteAsk)}`)
    await page.waitForTimeout(400)
    const minuteCanvas = decodePNG(await minute.locator('[data-kline-canvas]').screenshot())
    expect(countColour(minuteCanvas, '#2563EB') > 40, 'no entry mark in the minute window')

    // Stacked: the newest on top; a click on the daily window brings it to the front.
    const z = async (loc) => Number(await loc.getAttribute('data-window-z'))
    expect((await z(minute)) > (await z(daily)), 'the minute window is not on top')
    await checkedScreenshot(page, 'limit-up-kline-windows', { texts: ['600000.SH 日K', '600000.SH 2024-03-05 分钟K', '240 根K线'], charts: ['[data-kline-window="minute"] [data-kline-canvas]'] })
    await daily.locator('[data-window-title]').click()
    expect((await z(daily)) > (await z(minute)), 'the daily window did not come to the front')

    // Pictures under the symbol's names.
    await daily.locator('[data-screenshot-button]').click()
    await minute.locator('[data-chart-status-bar]').click({ position: { x: 20, y: 10 } }) // the part the daily window leaves uncovered
    expect((await z(minute)) > (await z(daily)), 'a click on the minute window did not bring it to the front')
    await minute.locator('[data-screenshot-button]').click()
    await waitFor('saved pictures', () => existsSync(join(saveDir, '600000.SH-1d.png')) && existsSync(join(saveDir, '600000.SH-2024-03-05-1m.png')))
    expect(readFileSync(join(saveDir, '600000.SH-2024-03-05-1m.png')).subarray(1, 4).toString() === 'PNG', 'the minute picture is a PNG')

    // Maximised by its button, restored by a double click on its head.
    await minute.locator('[data-window-maximise]').click()
    await page.waitForTimeout(250)
    const full = await minute.boundingBox()
    expect(full.width >= 1270 && full.height >= 800, `maximised to ${JSON.stringify(full)}`)
    await checkedScreenshot(page, 'limit-up-kline-minute', { texts: ['600000.SH 2024-03-05 分钟K'], charts: ['[data-kline-window="minute"] [data-kline-canvas]'] })
    await minute.locator('[data-window-title]').dblclick()
    await page.waitForTimeout(250)
    expect((await minute.boundingBox()).width < 900, 'not restored')
    await minute.locator('[data-window-close]').click()
    await daily.locator('[data-window-close]').click()
    expect((await page.locator('[data-kline-window]').count()) === 0, 'windows left open')

    // ---- A cancelled run ends without an error ----
    routes.state.hold = true
    await page.locator('[data-rerun]').click()
    await page.locator('[data-cancel]').waitFor({ timeout: 5000 })
    await page.locator('[data-run-message]').getByText('解析标的：4321 只').waitFor({ timeout: 10000 })
    await page.locator('[data-cancel]').click()
    await waitFor('cancel request', () => routes.log.some((r) => r.method === 'DELETE' && r.id === 'lu-2'))
    await page.locator('[data-ready]').waitFor({ timeout: 5000 })
    await page.waitForTimeout(1800)
    expect(!(await page.locator('[data-run-error]').isVisible()), 'a cancelled run showed an error')
    const after = await page.locator('[data-log-line]').allInnerTexts()
    expect(after.at(-1).endsWith('已取消') && !after.some((l) => l.includes('ERR:')), `log after cancel ${JSON.stringify(after)}`)
    await checkedScreenshot(page, 'limit-up-cancelled', { texts: ['准备就绪', '确认下方配置无误后，点击开始回测', '未设置筛选，回测全市场', '2024-01-02 → 2024-06-28', '已取消'] })
    console.log(`e2e limit-up: run to its report, daily and minute windows (bar spacing ${space.toFixed(1)} px), pictures and a cancel checked`)
  } finally {
    await context.close()
    await fake.close()
    await site.close()
    await bridge.stop()
  }
}
