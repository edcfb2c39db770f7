// The signal centre in the real program against the fake remote engine service and a fake
// group-chat robot: a strategy with a pyramid position is watched (the strategy page's store,
// reached through the debug hooks) and scanned once; the confirmed entry is bought from the
// inbox, an add hit is applied and an exit hit sold; the K-line of a hit shows its mark; the
// holdings tab, its score card and the poster saved through the save seam; the frequency
// switch moves every task to 900 s, a DingTalk channel without address is refused, and a robot
// test reaches the fake robot; WeChat shows the bind code of the website's status.
//
// Daily A-share monitors keep hits as previews inside the session (09:15–15:00 Asia/Shanghai on
// weekdays); the scenario needs confirmed hits, so inside the session the monitors' clock is
// moved to 15:05 of the same day.
import { copyFileSync, mkdirSync, readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { startFakeEngineService } from '../fakes/engine-service.mjs'
import QRCode from 'qrcode'
import { barOn, latestWeekday, PYRAMID_MA_STRATEGY as STRATEGY, notifyStatusRoute, sessionShiftSeconds, signalsRoutes, startFakeRobot } from '../fakes/signals-routes.mjs'
import { SESSION_TOKEN, startFakeWebsite } from '../fakes/website.mjs'
import { checkedScreenshot, expectEqual, launchBrowser, openApp, outDir, signedInSession, startBridge } from '../harness.mjs'
import { decodePNG } from '../png.mjs'

export const name = 'signal centre'

const SYMBOL = '600000.SH'

const debug = (page, fn, arg) => page.evaluate(fn, arg)
const toast = (page, text) => page.locator('[data-toast]').getByText(text).first().waitFor({ timeout: 15000 })

// One scan of the strategy's task through the subscription store.
async function scanOnce(page, strategyId) {
  const res = await debug(page, async (id) => {
    const s = window.__lanquantDebug.subscription()
    await s.reload()
    return s.scanOnce(id)
  }, strategyId)
  if (!res.ok) throw new Error(`scan once: ${JSON.stringify(res)}`)
  return res
}

// The signal centre opened anew from the sidebar (it reads everything again), on the inbox.
async function openInbox(page) {
  if (await page.locator('[data-view="/signals"]').count()) {
    await page.locator('[data-nav="/home"]').click()
    await page.locator('[data-view="/signals"]').waitFor({ state: 'detached', timeout: 15000 })
  }
  await page.locator('[data-nav="/signals"]').click()
  await page.locator('[data-view="/signals"]').waitFor({ timeout: 15000 })
  await page.locator('[data-tab="inbox"]').click()
  await page.locator('[data-view="/signals"] [data-inbox]').waitFor({ timeout: 30000 })
}

async function rowOf(page, kind) {
  const row = page.locator(`[data-inbox-row="${SYMBOL}"][data-kind="${kind}"]`)
  await row.waitFor({ timeout: 15000 })
  const phase = await row.getAttribute('data-phase')
  if (phase !== 'confirmed') throw new Error(`the ${kind} hit is "${phase}"`)
  return row
}

const tasksOf = (page) => debug(page, () => window.__lanquantDebug.methods.ListMonitorTasks())
const holdingsOf = (page) => debug(page, () => window.__lanquantDebug.methods.ListHoldings(''))

async function until(what, fn, ms = 15000) {
  const end = Date.now() + ms
  for (;;) {
    const got = await fn()
    if (got) return got
    if (Date.now() > end) throw new Error(`${what}: not within ${ms} ms`)
    await new Promise((r) => setTimeout(r, 200))
  }
}

export default async function run(work) {
  const day = latestWeekday()
  const bar = barOn(SYMBOL, day)
  const routes = signalsRoutes({ latestDay: day })
  const fake = await startFakeEngineService({ latestTradeDate: day, routes: [routes.route] })
  const robot = await startFakeRobot()
  const serviceQr = await QRCode.toDataURL('https://www.lanquant.example/service', { width: 140, margin: 1 })
  const site = await startFakeWebsite({ routes: [notifyStatusRoute({ qrUrl: serviceQr, bindUrl: 'https://www.lanquant.example/bind?code=e2e' })] })
  const saveDir = join(work, 'saved')
  mkdirSync(saveDir, { recursive: true })
  const bridge = await startBridge(work, 'signals', {
    LANQUANT_TEST_SAVE_DIR: saveDir,
    LANQUANT_TEST_LOOPBACK_WEBHOOKS: '1',
    LANQUANT_TEST_MONITOR_CLOCK_SHIFT: String(sessionShiftSeconds()),
  })
  const context = await launchBrowser(join(work, 'chromium-signals'))
  try {
    // A logged-in account: its session signs the K-line requests.
    const page = await openApp(context, bridge.address, {
      engineURL: `${fake.url}/`,
      lanquant_debug_hooks: '1',
      sw_session: signedInSession(SESSION_TOKEN),
      websiteURL: site.url,
    })
    await page.waitForFunction(() => !!window.__lanquantDebug, null, { timeout: 30000 })
    const strategyId = await debug(page, (doc) => window.__lanquantDebug.methods.CreateStrategy({ name: '均线盯盘', description: '', sdl_json: JSON.stringify(doc) }), STRATEGY)

    await openInbox(page)
    await page.getByText('尚未开始盯盘').waitFor({ timeout: 15000 })

    // Watch the strategy (twice: one task) and scan once against the fake.
    routes.stage([{ symbol: SYMBOL, signal: 'entry', price: bar.close_adj, time: `${day} 00:00:00`, indicator_values: {} }])
    const subscribed = await debug(page, async (id) => {
      const s = window.__lanquantDebug.subscription()
      const rec = await window.__lanquantDebug.methods.GetStrategy(id)
      const strategy = { id, name: rec.name, document: JSON.parse(rec.sdl_json) }
      return Promise.all([s.subscribe(strategy), s.subscribe(strategy)])
    }, strategyId)
    expectEqual(subscribed, [{ ok: true }, { ok: true, code: 'exists' }], 'subscribing twice')
    const watched = (await tasksOf(page)).filter((t) => t.target_mode !== 'holdings')
    expectEqual(watched.map((t) => [t.strategy_id, t.target_mode, t.interval_sec, t.server_url]), [[strategyId, 'all', 86400, fake.url]], 'the watched task')
    await scanOnce(page, strategyId)
    if (!routes.scans.length) throw new Error('the fake saw no monitor scan')

    // The inbox lists the confirmed entry with its prices; its K-line shows the hit's mark.
    await openInbox(page)
    const entry = await rowOf(page, 'entry')
    const raw = bar.close_raw.toFixed(2)
    await entry.getByText(raw).first().waitFor()
    await checkedScreenshot(page, 'signal-center-inbox', { texts: ['浦发银行', '收盘价已确认，与回测同一口径', '模拟买入', '括号内后复权'] })
    await entry.locator('[data-row-kline]').click()
    await page.locator('[data-trade-kline-dialog]').waitFor({ timeout: 15000 })
    await page.getByText('根K线').first().waitFor({ timeout: 20000 })
    await page.waitForTimeout(600) // the refocus after 360 ms
    await checkedScreenshot(page, 'signal-center-hit-kline', { texts: ['600000.SH 日K', '浦发银行', '买卖点'], charts: ['[data-kline-canvas]'] })
    await page.locator('[data-tkd-close]').click()
    await page.locator('[data-trade-kline-dialog]').waitFor({ state: 'detached', timeout: 10000 })

    // A paper buy at the latest close, stored back-adjusted.
    await entry.locator('[data-row-paper]').click()
    await toast(page, '已记入持仓')
    const [held] = await holdingsOf(page)
    if (!held || held.status !== 'open' || Math.abs(held.entry_price - bar.close_raw * bar.adj_factor) > 1e-6) throw new Error(`holding after the buy: ${JSON.stringify(held)}`)
    await page.locator(`[data-inbox-row="${SYMBOL}"][data-kind="held"]`).waitFor({ timeout: 10000 })

    // An add hit 6 % above the entry: applied as the second level.
    routes.stage([{ symbol: SYMBOL, signal: 'add', price: held.entry_price * 1.06, time: `${day} 00:00:00`, indicator_values: { add_frac: 0.06, add_level: 2, first_frac: 0.1, add_mult: 0.6 } }])
    await scanOnce(page, strategyId)
    await openInbox(page)
    const add = await rowOf(page, 'add')
    await add.getByText('从建仓价已达第 2 层，建议加仓约为首仓的 0.6 倍').waitFor()
    await add.locator('[data-row-add]').click()
    await toast(page, '已记入加仓')
    await until('the add applied', async () => (await holdingsOf(page))[0]?.pyramid_level === 2)

    // An exit hit of the held symbol: sold from the inbox.
    routes.stage([{ symbol: SYMBOL, signal: 'exit', price: bar.close_adj, time: `${day} 00:00:00`, indicator_values: {} }])
    await scanOnce(page, strategyId)
    await openInbox(page)
    const exit = await rowOf(page, 'exit')
    await exit.locator('[data-row-sell]').click()
    await page.getByText('确认卖出浦发银行？').waitFor()
    await page.locator('[data-prompt-confirm]').click()
    await toast(page, '已确认卖出')
    const [sold] = await holdingsOf(page)
    expectEqual([sold.status, sold.exit_reason], ['closed', 'signal_exit'], 'the sold holding')

    // The holdings tab with its score card, and the poster through the save seam.
    await page.locator('[data-tab="holdings"]').click()
    await page.locator('[data-closed-row]').first().waitFor({ timeout: 10000 })
    await checkedScreenshot(page, 'signal-center-holdings', { texts: ['已平仓记录', '我的规则复盘', '已平仓胜率', '下载海报'] })
    await page.locator('[data-score-poster]').click()
    await toast(page, '分享卡已保存')
    const posters = readdirSync(saveDir).filter((f) => f.startsWith('lanquant-score-') && f.endsWith('.png'))
    if (posters.length !== 1) throw new Error(`saved files ${JSON.stringify(readdirSync(saveDir))}`)
    const poster = decodePNG(readFileSync(join(saveDir, posters[0])))
    expectEqual([poster.width, poster.height], [2160, 1520], 'poster size')
    copyFileSync(join(saveDir, posters[0]), join(outDir, 'signal-center-poster.png'))

    // Settings: the intraday frequency moves every task to 900 s at once.
    await page.locator('[data-tab="settings"]').click()
    await page.locator('[data-watch-settings]').waitFor()
    await page.locator('[data-frequency="15m"]').click()
    await until('every task at 900 s', async () => (await tasksOf(page)).every((t) => t.interval_sec === 900))

    // A robot test reaches the fake robot.
    await page.locator('[data-channel="feishu"]').click()
    await page.locator('[data-robot-address="feishu"] input').fill(`${robot.url}/open-apis/bot/v2/hook/e2e`)
    await page.locator('[data-robot-test="feishu"]').click()
    await toast(page, '测试消息已发送')
    if (!robot.received.some((r) => r.path === '/open-apis/bot/v2/hook/e2e')) throw new Error(`robot received ${JSON.stringify(robot.received)}`)
    await until('the Feishu channel on every task', async () => (await tasksOf(page)).filter((t) => t.target_mode !== 'holdings').every((t) => t.notification_channels.includes('feishu')))

    // DingTalk without an address is refused and changes no task.
    const before = JSON.stringify((await tasksOf(page)).map((t) => [t.id, t.notification_channels, t.interval_sec]))
    await page.locator('[data-channel="dingtalk"]').click()
    await page.locator('[data-apply-settings]').click()
    await toast(page, '请先填写钉钉机器人地址')
    await page.waitForTimeout(600)
    expectEqual(JSON.stringify((await tasksOf(page)).map((t) => [t.id, t.notification_channels, t.interval_sec])), before, 'tasks after the refused apply')
    await checkedScreenshot(page, 'signal-center-settings', { texts: ['盘中预警（约15分钟）', '钉钉安全设置请选', '应用到全部盯盘策略'] })

    // WeChat for the logged-in account: the website's status with a code made from the bind address.
    await page.locator('[data-channel="dingtalk"]').click()
    await page.locator('[data-channel="wechat"]').click()
    await page.waitForFunction(() => document.querySelector('[data-wechat-bind-qr]')?.naturalWidth === 180, null, { timeout: 15000 })
    await checkedScreenshot(page, 'signal-center-wechat', { texts: ['请先用微信扫码关注服务号。', '关注后，再用微信扫下面二维码确认绑定。'] })
    console.log(`e2e signal centre: watched, scanned ${routes.scans.length} times, bought, added, sold; poster ${poster.width}x${poster.height}; robot reached`)
  } finally {
    await context.close()
    await bridge.stop()
    await robot.close()
    await site.close()
    await fake.close()
  }
}
