// The chart analysis page in the real program against the fake remote engine service:
//  1. "/chart?symbol=600519.sh" loads 600519.SH through the signed kline route;
//  2. a saved strategy overlaid as trade marks with the KPI strip, the equity pane and a trade
//     selected; a failing strategy keeps the bars and shows its error;
//  3. "小时K" reloads the bars, reruns the overlay and loads the hourly drawings;
//  4. three lines drawn and one moved, the list saved with the moved points;
//  5. a box of 2 bars refused, one of 10 bars sent to the assistant in the background: the turn
//     reaches the fake AI gateway with the pattern prompt while the page stays on the chart;
//  6. a replay at 8x, paused with the space key and left with Escape;
//  7. a recorded replay saved as a WebM download, "录制已保存" shown.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { chartRoutes, FAILURE_TEXT } from '../fakes/chart-routes.mjs'
import { startFakeEngineService } from '../fakes/engine-service.mjs'
import { klineSeries } from '../fakes/kline-data.mjs'
import { SESSION_TOKEN, startFakeWebsite } from '../fakes/website.mjs'
import { startFakeAIGateway, text } from '../fakes/ai-gateway.mjs'
import { checkedScreenshot, forwardOrigin, launchBrowser, openApp, signedInSession, startBridge, within } from '../harness.mjs'

export const name = 'chart analysis page'

const WEBSITE = 'https://www.lanquant.example'
const DAY = 86_400_000

function expect(ok, what) {
  if (!ok) throw new Error(what)
}

async function call(page, method, ...args) {
  return page.evaluate(({ m, a }) => window.__lanquantDebug.methods[m](...a), { m: method, a: args })
}

const utcDay = (ms) => new Date(ms).toISOString().slice(0, 10)
const preset = (days) => ({ start: utcDay(Date.now() - days * DAY), end: utcDay(Date.now()) })

const SDL = (name) => ({
  strategy_name: name,
  components: {
    indicators: [{ id: 'i1', type: 'MA', name: '20日线', parameters: { period: 20 } }],
    conditions: [{ id: 'i2', type: 'compare', name: '站上20日线', parameters: { left: 'Close', op: '>', right: 'i1', right_multiplier: 1 } }],
    signals: { entry: { id: 'i3', type: 'signal_entry', name: '入场信号', parameters: { trigger_condition: 'i2' } } },
  },
})

async function barCount(page) {
  return Number(/(\d+)/.exec(await page.locator('[data-bar-count]').innerText())[1])
}

async function overlayStrategy(page, name) {
  await page.locator('[data-overlay-button]').click()
  const dialog = page.locator('[data-strategy-dialog]')
  await dialog.waitFor()
  await dialog.locator('[data-strategy-choice] .v-field').click()
  await page.locator('.v-overlay-container .v-list-item').filter({ hasText: name }).first().click()
  await dialog.locator('[data-apply-strategy]').click()
  await dialog.waitFor({ state: 'hidden' })
}

// The canvas box of the candle pane.
async function canvasBox(page) {
  const box = await page.locator('[data-kline-canvas]').boundingBox()
  expect(box && box.width > 300, 'the chart canvas has no size')
  return box
}

async function drag(page, x0, y0, x1, y1) {
  await page.mouse.move(x0, y0)
  await page.mouse.down()
  await page.mouse.move((x0 + x1) / 2, (y0 + y1) / 2, { steps: 4 })
  await page.mouse.move(x1, y1, { steps: 4 })
  await page.mouse.up()
}

// Draws a pattern box over about `want` bars, adjusting the width from what the box counted.
export async function patternBox(page, want, guess) {
  const box = await canvasBox(page)
  const y = box.y + box.height * 0.3
  const x0 = box.x + box.width * 0.35
  let width = guess * (want - 1)
  const seen = []
  for (let attempt = 0; attempt < 8; attempt++) {
    await page.locator('[data-pattern-button]').click()
    await drag(page, x0, y, x0 + width, y)
    const head = page.locator('[data-pattern-menu] .pattern-head')
    await head.waitFor({ timeout: 5000 })
    const n = Number(/(\d+)/.exec(await head.innerText())[1])
    seen.push([Math.round(width), n])
    if (n === want) return
    await page.locator('[data-pattern-cancel]').click()
    width = n > 1 ? (width / (n - 1)) * (want - 1) + (n > want ? -1 : 1) : width * 2 + 1
  }
  throw new Error(`could not box ${want} bars: ${JSON.stringify(seen)}`)
}

export default async function run(work) {
  const chart = chartRoutes()
  const fake = await startFakeEngineService({ routes: chart.routes })
  const site = await startFakeWebsite()
  // The pattern's turn is held until the test has seen it running.
  const gateway = await startFakeAIGateway({ key: 'ak-e2e', script: [text('这段走势', '是一个上升旗形。')], held: true })
  const bridge = await startBridge(work, 'chart', { TAMOR_TEST_WEBSITE_URL: site.url, TAMOR_TEST_AI_GATEWAY_URL: gateway.url })
  const context = await launchBrowser(join(work, 'chromium-chart'), { timezoneId: 'Asia/Shanghai' })
  // As in the desktop window, there is no save-file picker: a recording leaves as a download.
  await context.addInitScript(() => Object.defineProperty(window, 'showSaveFilePicker', { value: undefined, configurable: true }))
  try {
    const session = signedInSession(SESSION_TOKEN)
    const page = await openApp(context, `${bridge.address}#/chart?symbol=600519.sh`, {
      lanquant_debug_hooks: '1',
      engineURL: `${fake.url}/`,
      websiteURL: site.url,
      sw_session: session,
    })
    page.on('pageerror', (e) => console.error(`page error: ${e.message}`))
    await forwardOrigin(page, WEBSITE, site.url)

    // ---- 1. Opening with a lower-case symbol ----
    await page.locator('[data-view="/chart"]').waitFor({ timeout: 30000 })
    const picker = page.locator('[data-symbol-picker]')
    await picker.getByText('贵州茅台').waitFor({ timeout: 20000 })
    expect((await picker.innerText()).includes('600519'), 'the picker shows another symbol')
    const daily = klineSeries({ symbol: '600519.SH', precision: '1d', ...preset(365) })
    await page.locator('[data-bar-count]').getByText(`${daily.bars.length} 根K线`).waitFor({ timeout: 15000 })
    const signed = fake.requests.filter((r) => r.path === '/api/v2/market/kline' && r.headers['x-sign'])
    expect(signed.length >= 1 && signed.at(-1).body?.symbol === '600519.SH', 'no signed kline request for 600519.SH')
    await page.locator('[data-guide]').getByText('3 步看懂一个策略').waitFor()
    await checkedScreenshot(page, 'chart-open', { texts: ['贵州茅台', '日K'], charts: ['[data-kline-canvas]'] })

    // Drawings saved for the hourly chart before it is shown.
    await call(page, 'SaveChartDrawings', '600519.SH', '1h', JSON.stringify([{ name: 'priceLine', points: [{ timestamp: Date.now() - 20 * DAY, value: 1800 }], extendData: null }]))

    // ---- 2. A strategy overlaid, a trade selected, a failing run ----
    await call(page, 'CreateStrategy', { name: 'E2E 站上均线', description: '', sdl_json: JSON.stringify(SDL('E2E 站上均线')) })
    await call(page, 'CreateStrategy', { name: '失败策略', description: '', sdl_json: JSON.stringify(SDL('失败策略')) })
    await overlayStrategy(page, 'E2E 站上均线')
    const kpi = page.locator('[data-kpi-strip]')
    await kpi.getByText('交易次数').waitFor({ timeout: 20000 })
    const req = chart.state.submitted.at(-1)
    expect(
      req.symbol === '600519.SH' && req.precision === '1d' && req.collect_visual_data === true && req.skip_limit_up_open === true && req.initial_capital === 100000 && req.buy_timing === 'next_open',
      `visual request ${JSON.stringify(req)}`,
    )
    expect((await kpi.locator('[data-kpi="drawdown"]').innerText()).includes('-4.20%'), 'the drawdown is not shown negative')
    const rows = page.locator('[data-trade-row]')
    expect((await rows.count()) >= 5, 'the trade list is short')
    await rows.nth(2).click()
    const detail = page.locator('[data-trade-detail]')
    await detail.getByText('交易详情').waitFor()
    await detail.getByText('收盘站上均线').waitFor()
    await checkedScreenshot(page, 'chart-trades', { texts: ['总收益', '交易明细', '买入 → 卖出'], charts: ['[data-kline-canvas]'] })
    await page.locator('[data-side-tab="performance"]').click()
    await page.locator('[data-performance]').getByText('卖出原因分布').waitFor()
    await page.locator('[data-performance]').getByText('止损').waitFor()
    await page.locator('[data-side-tab="trades"]').click()

    await overlayStrategy(page, '失败策略')
    await page.locator('[data-kline-message]').getByText(FAILURE_TEXT).waitFor({ timeout: 20000 })
    expect((await barCount(page)) === daily.bars.length, 'a failed run dropped the bars')
    await overlayStrategy(page, 'E2E 站上均线')
    await kpi.getByText('交易次数').waitFor({ timeout: 20000 })

    // ---- 3. Hourly ----
    const before = chart.state.submitted.length
    await page.locator('[data-period="1h"]').click()
    const hourly = klineSeries({ symbol: '600519.SH', precision: '1h', ...preset(365) })
    await page.locator('[data-bar-count]').getByText(`${hourly.bars.length} 根K线`).waitFor({ timeout: 15000 })
    await page.waitForFunction((n) => document.querySelectorAll('[data-trade-row]').length > 0 && n >= 0, before, { timeout: 20000 })
    expect(chart.state.submitted.length === before + 1 && chart.state.submitted.at(-1).precision === '1h', 'the overlay did not run again on hourly bars')
    await page.locator('[data-drawing-bar][data-drawing-count="1"]').waitFor({ timeout: 10000 })

    // ---- 4. Three lines drawn, one moved ----
    // Trade markers take clicks for themselves; lines are drawn with them off.
    await page.locator('[data-switch="markers"] input').click()
    const box = await canvasBox(page)
    const lineAt = (k) => ({ x0: box.x + box.width * (0.15 + 0.2 * k), x1: box.x + box.width * (0.3 + 0.2 * k), y: box.y + box.height * (0.12 + 0.05 * k) })
    for (let k = 0; k < 3; k++) {
      const l = lineAt(k)
      await page.locator('[data-tool="segment"]').click()
      // The chart takes a second click soon after the first as a double click.
      await page.mouse.click(l.x0, l.y)
      await page.waitForTimeout(600)
      await page.mouse.move((l.x0 + l.x1) / 2, l.y, { steps: 3 })
      // The headless pointer's second single click does not end a line; a double click does.
      await page.mouse.dblclick(l.x1, l.y)
      await page.locator(`[data-drawing-bar][data-drawing-count="${2 + k}"]`).waitFor({ timeout: 5000 })
    }
    await page.waitForTimeout(500)
    const drawn = JSON.parse(await call(page, 'GetChartDrawings', '600519.SH', '1h'))
    expect(drawn.length === 4 && drawn.filter((d) => d.name === 'segment').length === 3, `saved drawings ${JSON.stringify(drawn)}`)
    const l = lineAt(1)
    const mid = (l.x0 + l.x1) / 2
    await page.mouse.click(mid, l.y) // select it
    await drag(page, mid, l.y, mid, l.y + 60)
    await page.waitForTimeout(500)
    const moved = JSON.parse(await call(page, 'GetChartDrawings', '600519.SH', '1h'))
    // The chart lists a moved drawing last; compare as sets.
    const changed = moved.filter((d) => !drawn.some((x) => JSON.stringify(x) === JSON.stringify(d)))
    expect(moved.length === 4 && changed.length === 1 && changed[0].name === 'segment', `moved drawings ${JSON.stringify(moved)}`)

    // ---- 5. Pattern selection ----
    // Zoomed in, so that a box of a few bars is a few dozen pixels wide (↑ zooms by 1.2).
    for (let k = 0; k < 8; k++) await page.keyboard.press('ArrowUp')
    await page.waitForTimeout(300)
    const space = 2 * 1.2 ** 8
    await patternBox(page, 2, space)
    const menu = page.locator('[data-pattern-menu]')
    await menu.getByText('至少框选 3 根K线').waitFor()
    expect(await menu.locator('[data-pattern-send]').isDisabled(), 'a 2-bar box can be sent')
    await page.keyboard.press('Escape')
    await menu.waitFor({ state: 'hidden' })
    await patternBox(page, 10, space)
    await menu.getByText('已框选 10 根K线').waitFor()
    await checkedScreenshot(page, 'chart-pattern', { texts: ['已框选 10 根K线', '发送到 Agent 分析'] })
    const sessionsBefore = (await call(page, 'AgentListSessions')).map((x) => x.id)
    await menu.locator('[data-pattern-send]').click()
    await menu.waitFor({ state: 'hidden' })
    await page.locator('[data-chart-snackbar]').getByText('已发送到 Agent，分析完成后可在「岚桉 Agent」查看').waitFor({ timeout: 10000 })
    // The turn runs in the background: the page stays on the chart, the sidebar shows it running.
    await page.locator('[data-agent-running]').waitFor({ timeout: 10000 })
    expect(page.url().includes('#/chart'), `the page left the chart: ${page.url()}`)
    expect((await barCount(page)) === hourly.bars.length, 'sending the pattern changed the bars')
    await within(20000, (async () => {
      while (!gateway.requests.some((r) => r.path === '/v1/chat/completions')) await new Promise((ok) => setTimeout(ok, 100))
    })(), 'the background turn reaching the AI gateway')
    gateway.release()
    await page.locator('[data-agent-running]').waitFor({ state: 'hidden', timeout: 20000 })

    // What the gateway was asked: the pattern prompt of the ten boxed hourly bars.
    const asked = gateway.requests.filter((r) => r.path === '/v1/chat/completions')
    expect(asked.length === 1 && asked[0].auth === 'Bearer ak-e2e', `gateway requests ${JSON.stringify(asked.map((r) => [r.path, r.auth]))}`)
    const userText = JSON.parse(asked[0].body).messages.filter((m) => m.role === 'user').map((m) => m.content).join('\n')
    const lines = userText.split('\n')
    expect(lines[0] === '分析框选形态：贵州茅台（600519.SH），小时K，后复权。', `prompt head ${lines[0]}`)
    expect(lines[1].includes('，共 10 根。') && lines.includes('@@pattern@@'), `prompt lines ${lines.slice(0, 4).join(' | ')}`)
    const appendix = lines.slice(lines.findIndex((x) => x.startsWith('附录（time,open,high,low,close,volume，后复权）')) + 1).filter((x) => x)
    // The same ten bars, one after another, as the fake service serves them.
    const fmt = (b) => [b.time.slice(0, 16), b.open_adj.toFixed(2), b.high_adj.toFixed(2), b.low_adj.toFixed(2), b.close_adj.toFixed(2), String(b.volume)].join(',')
    const at = hourly.bars.findIndex((b) => fmt(b) === appendix[0])
    expect(appendix.length === 10 && at >= 0 && appendix.every((x, k) => x === fmt(hourly.bars[at + k])), `appendix ${JSON.stringify(appendix)}`)

    // The session: titled after the stock and the period, holding the prompt and the answer.
    const created = (await call(page, 'AgentListSessions')).filter((x) => !sessionsBefore.includes(x.id))
    expect(created.length === 1 && created[0].title === '形态分析 · 贵州茅台 · 小时K', `new sessions ${JSON.stringify(created)}`)
    const stored = await call(page, 'AgentListMessages', created[0].id)
    expect(stored.map((m) => m.role).join(',') === 'user,assistant' && stored[0].content === userText && stored[1].content === '这段走势是一个上升旗形。',
      `stored messages ${JSON.stringify(stored.map((m) => [m.role, String(m.content).slice(0, 40)]))}`)
    // The chart afterwards: no box left, the same bars, the overlay still shown.
    expect((await page.locator('[data-pattern-menu]').count()) === 0, 'the pattern box stayed')
    expect((await barCount(page)) === hourly.bars.length && (await page.locator('[data-trade-row]').count()) > 0, 'the chart changed after the turn')
    await checkedScreenshot(page, 'chart-pattern-sent', { texts: ['K线分析'], charts: ['[data-kline-canvas]'] })

    // ---- 6. Replay ----
    await page.locator('[data-replay-button]').click()
    const rd = page.locator('[data-replay-dialog]')
    await rd.waitFor()
    await rd.locator('[data-speed="8"]').click()
    await rd.locator('[data-replay-start]').click()
    const pos = page.locator('[data-replay-position]')
    await page.waitForFunction(() => Number(/^(\d+)/.exec(document.querySelector('[data-replay-position]')?.textContent ?? '')?.[1]) > 20, null, { timeout: 10000 })
    await page.mouse.click(box.x + 5, box.y + box.height - 5) // focus the page, not a field
    await page.keyboard.press('Space')
    const paused = await pos.innerText()
    await page.waitForTimeout(300)
    expect((await pos.innerText()) === paused, 'space did not pause the replay')
    await page.locator('[data-replay-prev]').click()
    const [i, n] = (await pos.innerText()).split('/').map((x) => Number(x.trim()))
    expect(i === Number(paused.split('/')[0]) - 1 && n === hourly.bars.length, `stepping back shows ${i} / ${n}`)
    await page.keyboard.press('Escape')
    await page.locator('[data-replay-bar]').waitFor({ state: 'hidden' })
    expect((await barCount(page)) === hourly.bars.length, 'leaving the replay did not restore the bars')

    // ---- 7. A recorded replay, saved as a download (the page has no save-file picker) ----
    await page.locator('[data-replay-button]').click()
    await rd.waitFor()
    await rd.locator('[data-speed="8"]').click()
    await rd.locator('[data-replay-record]').click()
    await page.locator('[data-record-stop]').waitFor({ timeout: 10000 })
    await page.locator('[data-record-stop]').getByText('00:02').waitFor({ timeout: 20000 })
    const download = page.waitForEvent('download', { timeout: 15000 })
    await page.mouse.click(box.x + 5, box.y + box.height - 5) // focus the page, not a field
    await page.keyboard.press('Escape') // leaving the replay stops the recording and saves it
    const file = await download
    const day = new Date().toLocaleDateString('sv-SE', { timeZone: 'Asia/Shanghai' })
    expect(file.suggestedFilename() === `600519_SH-1h-${day}.webm`, `recording named ${file.suggestedFilename()}`)
    const saved = join(work, file.suggestedFilename())
    await file.saveAs(saved)
    const bytes = readFileSync(saved)
    // A WebM file opens with the EBML mark and names its kind "webm".
    expect(bytes.length > 1000 && bytes.subarray(0, 4).equals(Buffer.from([0x1a, 0x45, 0xdf, 0xa3])) && bytes.subarray(0, 64).includes('webm'),
      `recording of ${bytes.length} bytes starting ${bytes.subarray(0, 8).toString('hex')}`)
    await page.locator('[data-chart-snackbar]').getByText('录制已保存').waitFor({ timeout: 10000 })
  } finally {
    await context.close()
    await bridge.stop()
    await fake.close?.()
    await site.close?.()
    await gateway.close()
  }
}
