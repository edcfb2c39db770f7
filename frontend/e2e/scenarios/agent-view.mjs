// The assistant page in the real program, with the fake AI gateway scripting the model's turns
// (through the program's test override) and the fake remote engine service:
//  1. a mining turn streamed live: steps drawn while the turn runs, the backtests' briefs, a
//     parameter grid, three strategy versions compared, a document and a pending save;
//     screenshots of the timeline and the side pane;
//  2. the pending save confirmed into the strategy library, the document edited;
//  3. a turn cancelled while its tool waits on the gateway: the step reads "已中断";
//  4. a turn refused with 402: the credit message and the warning strip;
//  5. a statistic of a watch turn exported to the review page as a one-figure module;
//  6. a pattern session sent from the chart page once, and not again on a later visit.
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { agentRoutes } from '../fakes/agent-routes.mjs'
import { chartRoutes } from '../fakes/chart-routes.mjs'
import { startFakeEngineService } from '../fakes/engine-service.mjs'
import { completion, startFakeAIGateway, text, toolCall } from '../fakes/ai-gateway.mjs'
import { SESSION_TOKEN, startFakeWebsite } from '../fakes/website.mjs'
import { checkedScreenshot, forwardOrigin, launchBrowser, openApp, outDir, signedInSession, startBridge } from '../harness.mjs'
import { patternBox } from './chart.mjs'

export const name = 'assistant page'

const WEBSITE = 'https://www.lanquant.example'
const KEY = 'ak-e2e'

function expect(ok, what) {
  if (!ok) throw new Error(what)
}

const call = (page, method, ...args) => page.evaluate(({ m, a }) => window.__lanquantDebug.methods[m](...a), { m: method, a: args })
const tool = (id, name, args) => toolCall(id, name, JSON.stringify(args))

const MA_DOC = (stop) => ({
  strategy_name: '均线金叉',
  strategy_type: 'quant',
  components: {
    indicators: [
      { id: 'ma_1', type: 'sma', parameters: { period: 5 } },
      { id: 'ma_2', type: 'ma', parameters: { period: 20 } },
    ],
    conditions: [{ id: 'cond_1', type: 'cross_over', name: '金叉', parameters: { fast_line: 'ma_1', slow_line: 'ma_2' } }],
    logics: [],
    signals: { entry: { id: 'sig_entry', type: 'signal_entry', name: '入场', parameters: { trigger_condition: 'cond_1', direction: 'long' } } },
    position_strategies: [{ id: 'pos_1', type: 'position_fixed', parameters: { position_pct: 0.3, ...(stop ? { stop_loss_pct: stop } : {}) } }],
  },
})

const DOC_BODY = '# 均线挖掘记录\n\n## 假设\n5 日线上穿 20 日线后趋势延续。\n\n## 结论\n- 先加 **8%** 止损再看回撤\n'

// Sends a message and waits until its answer item is on the page.
async function sendMessage(page, message) {
  const answers = await page.locator('[data-msg-assistant]').count()
  const input = page.locator('[data-composer-input]')
  await input.fill(message)
  await input.press('Enter')
  await page.waitForFunction((n) => document.querySelectorAll('[data-msg-assistant]').length > n, answers, { timeout: 10000 })
}

const lastAnswer = (page) => page.locator('[data-msg-assistant]').last()
const idle = (page) => page.locator('[data-thinking]').waitFor({ state: 'hidden', timeout: 60000 })

export default async function run(work) {
  const chart = chartRoutes()
  // v1 and v2 backtested, then the grid's four trials (the baseline best but one).
  const agent = agentRoutes({ averages: [4.2, 6.8, 6.8, 9.1, 3.5, 5.0] })
  const fake = await startFakeEngineService({ routes: [...agent.routes, ...chart.routes] })
  const site = await startFakeWebsite()
  const gateway = await startFakeAIGateway({ key: KEY, script: [] })
  const bridge = await startBridge(work, 'agent-view', { TAMOR_TEST_WEBSITE_URL: site.url, TAMOR_TEST_AI_GATEWAY_URL: gateway.url })
  const context = await launchBrowser(join(work, 'chromium-agent-view'), { timezoneId: 'Asia/Shanghai' })
  try {
    const session = signedInSession(SESSION_TOKEN)
    const page = await openApp(context, `${bridge.address}#/home`, {
      lanquant_debug_hooks: '1',
      engineURL: `${fake.url}/`,
      websiteURL: site.url,
      sw_session: session,
    })
    await forwardOrigin(page, WEBSITE, site.url)
    await page.waitForFunction(() => !!window.__lanquantDebug)
    await call(page, 'SetAccountSession', SESSION_TOKEN)
    await page.evaluate(() => (location.hash = '#/ai'))
    await page.locator('[data-agent-page]').waitFor({ timeout: 30000 })
    await page.locator('[data-empty-chat]').getByText('它能替你做什么').waitFor({ timeout: 20000 })
    expect((await page.locator('[data-mode="mine"]').getAttribute('class')).includes('v-btn--active'), 'the page did not open in mode "mine"')
    const side = await page.locator('[data-side-pane]').boundingBox()
    expect(Math.round(side.width) === 340, `side pane ${side.width} px wide`)

    // ---- 1. A mining turn streamed live ----
    const scope = { symbols: ['600000.SH', '000001.SZ', '600036.SH'], start_date: '2024-03-01', end_date: '2026-03-01', timeframe: '1d' }
    gateway.push(
      { delayMs: 400, chunks: tool('c1', 'translate_strategy', { description: '5 日线上穿 20 日线买入', intent: '先写成可回测的规则' }) },
      { delayMs: 1500, ...completion(JSON.stringify(MA_DOC(0))) },
      tool('c2', 'validate_sdl', { intent: '检查入场出场是否绑定' }),
      tool('c3', 'backtest', { ...scope, intent: '先看 v1 的表现' }),
      tool('c4', 'refine_strategy', { instruction: '加 8% 止损', intent: '加止损控制回撤' }),
      completion(JSON.stringify(MA_DOC(8))),
      tool('c5', 'backtest', { ...scope, intent: '回测 v2' }),
      tool('c6', 'mine_strategies', { ...scope, intent: '换均线周期试几组' }),
      tool('c7', 'create_doc', { title: '均线挖掘记录', body_md: DOC_BODY }),
      tool('c8', 'propose_save_strategy', { name: '均线金叉 E2E', intent: '准备保存' }),
      { delayMs: 300, chunks: text('## 结论\n', '均线金叉加 **8%** 止损，换参数后平均收益最高。\n\n', '<b>不是加粗</b>') },
    )
    await sendMessage(page, '用 5 日线和 20 日线金叉做一个策略，回测后再挖一下参数')
    // While the translator is still answering, the step is drawn running.
    await page.locator('[data-step-card="translate_strategy"][data-step-kind="running"]').waitFor({ timeout: 20000 })
    expect((await page.locator('[data-thinking]').innerText()).includes('生成策略'), 'the thinking bubble does not name the running tool')
    // The grid streams its trials: the running card counts them.
    const mining = page.locator('[data-step-card="mine_strategies"][data-step-kind="running"] [data-step-headline]')
    await mining.getByText(/第 \d\/\d 组|已完成 \d\/\d 组/).waitFor({ timeout: 60000 })
    await page.locator('[data-step-card="mine_strategies"] [data-mine-row]').first().waitFor({ timeout: 20000 })
    await checkedScreenshot(page, 'agent-mining-live', { texts: ['参数挖掘', '回测中'] })
    await idle(page)
    const answer = lastAnswer(page)
    await answer.getByText('均线金叉加').waitFor()
    expect((await answer.locator('strong').first().innerText()) === '8%', 'the answer has no bold text')
    expect((await answer.innerText()).includes('<b>不是加粗</b>'), 'markup in the answer was not shown as text')
    const kinds = await answer.locator('[data-step-card]').evaluateAll((els) => els.map((e) => `${e.dataset.stepCard}:${e.dataset.stepKind}`))
    const want = ['translate_strategy:strategy', 'validate_sdl:check', 'backtest:backtest', 'refine_strategy:strategy', 'backtest:backtest', 'mine_strategies:mining', 'create_doc:doc', 'propose_save_strategy:generic']
    expect(JSON.stringify(kinds) === JSON.stringify(want), `step cards ${JSON.stringify(kinds)}`)
    const marks = await answer.locator('[data-step-version]').allInnerTexts()
    expect(JSON.stringify(marks) === JSON.stringify(['v1', 'v1 的回测', 'v2', 'v2 的回测', 'v3']), `version marks ${JSON.stringify(marks)}`)
    const summary = await answer.locator('[data-timeline-summary]').innerText()
    // Two backtests on three symbols over two years of daily bars: 2 × 3 × 484 bars.
    expect(summary.includes('迭代策略 3 版') && summary.includes('回测 2 次 · 6 只次 · 约 2904 根K线') && summary.includes('参数组合 4 组'), `summary ${summary}`)
    await answer.locator('[data-step-card="refine_strategy"] [data-brief-changes]').getByText('止损 -8%').waitFor()
    await answer.locator('[data-step-card="backtest"]').last().locator('[data-backtest-brief]').getByText('+6.8%').waitFor()
    await answer.locator('[data-step-card="mine_strategies"] [data-step-headline]').getByText('试了 4 组参数 · 最优').waitFor()
    const sidePane = page.locator('[data-agent-side]')
    await sidePane.getByText('策略 · v3').waitFor()
    await sidePane.getByText('统计 · v3 的回测').waitFor()
    await sidePane.getByText('策略迭代对比 · 3 版').waitFor()
    const compare = sidePane.locator('[data-version-compare]')
    expect((await compare.locator('[data-version-row="3"] [data-crown]').count()) === 1, 'the crown is not on the mined version')
    expect((await compare.locator('[data-version-row="1"]').innerText()).includes('+4.2%'), 'v1 row without its average')
    await sidePane.getByText('确认保存到策略库').waitFor()
    await sidePane.locator('[data-doc]').getByText('先加').waitFor()
    await checkedScreenshot(page, 'agent-timeline', { texts: ['生成策略', '修改策略', '参数挖掘', '均线金叉加'] })
    // The whole pane, on a window tall enough to hold it.
    await page.setViewportSize({ width: 1280, height: 1500 })
    await page.waitForTimeout(300)
    writeFileSync(join(outDir, 'agent-side.png'), await sidePane.screenshot())
    await page.setViewportSize({ width: 1280, height: 820 })
    expect(agent.submitted.length === 6 && agent.submitted[0].symbols?.length === 3, `backtests submitted ${agent.submitted.length}`)

    // ---- 2. The pending save confirmed; the document edited ----
    await sidePane.locator('[data-action-save]').click()
    await page.getByText('策略已保存到策略库').waitFor({ timeout: 10000 })
    const saved = (await call(page, 'ListStrategies')).map((s) => s.name)
    expect(saved.includes('均线金叉 E2E'), `library holds ${JSON.stringify(saved)}`)
    await sidePane.getByText('保存到我的规则').waitFor({ timeout: 10000 }) // the pending save is gone
    await sidePane.locator('[data-doc-edit]').click()
    await sidePane.locator('[data-doc] input').fill('均线挖掘记录（改）')
    await sidePane.locator('[data-doc-save]').click()
    await page.getByText('文档已保存').waitFor({ timeout: 10000 })
    await sidePane.getByText('均线挖掘记录（改）').waitFor()

    // ---- 3. A turn cancelled while its tool waits ----
    gateway.push(tool('c6', 'translate_strategy', { description: '换成 RSI 超卖买入' }), { hold: true })
    await sendMessage(page, '换成 RSI 策略')
    await page.locator('[data-msg-assistant]').last().locator('[data-step-card="translate_strategy"][data-step-kind="running"]').waitFor({ timeout: 20000 })
    await page.locator('[data-cancel-turn]').click()
    await page.waitForTimeout(300)
    gateway.release()
    await idle(page)
    const stopped = page.locator('[data-msg-assistant]').last().locator('[data-step-card="translate_strategy"]')
    await stopped.locator('[data-step-headline]').getByText('已中断').waitFor({ timeout: 10000 })

    // ---- 4. A turn refused for credit ----
    gateway.push({ status: 402, json: { error: { code: 'insufficient_user_quota', message: 'insufficient_user_quota' } } })
    await sendMessage(page, '继续')
    await idle(page)
    await lastAnswer(page).getByText('岚桉币余额不足，本次回答没能完成').waitFor({ timeout: 30000 })
    await page.locator('[data-credit-strip]').getByText('岚桉币余额不足，充值后即可继续对话').waitFor()
    expect((await page.locator('[data-error-strip]').count()) === 0, 'the error strip shows beside the credit warning')

    // ---- 5. A statistic exported to the review page ----
    await page.locator('[data-mode="watch"]').click()
    gateway.push(
      tool('c9', 'query_stats', { sql: "SELECT trade_date AS 交易日, COUNT(*) AS 涨停家数 FROM daily_bars WHERE trade_date = CAST('{{trade_date}}' AS DATE) GROUP BY 1", intent: '数今天的涨停' }),
      text('今天涨停 56 家。'),
    )
    await sendMessage(page, '今天有几个股票涨停，帮我搞个统计表')
    await idle(page)
    await lastAnswer(page).getByText('今天涨停 56 家').waitFor({ timeout: 30000 })
    expect((await lastAnswer(page).locator('[data-step-card="query_stats"] [data-step-headline]').innerText()) === '返回 1 行', 'the statistics step headline')
    const stats = page.locator('[data-side-stats]')
    await stats.getByText('涨停家数').waitFor()
    expect((await stats.locator('td').first().innerText()) === '2024-03-08', 'a date-time cell shows more than its date')
    await checkedScreenshot(page, 'agent-stats', { texts: ['统计表', '导出至我的复盘'] })
    await stats.locator('[data-action-export]').click()
    await page.locator('[data-view="/review"]').waitFor({ timeout: 20000 })
    const [board] = await call(page, 'ListReviewDashboards')
    const modules = await call(page, 'ListReviewModules', board.id)
    const added = modules.find((m) => m.title === '统计表')
    expect(added && added.viz === 'kpi' && added.sql_text.includes('{{trade_date}}'), `review modules ${JSON.stringify(modules.map((m) => [m.title, m.viz]))}`)
    await page.evaluate(() => (location.hash = '#/ai'))
    await page.locator('[data-mode="mine"]').click()

    // ---- 6. A pattern session from the chart page, sent once ----
    const patternRequests = () => gateway.requests.filter((r) => r.path === '/v1/chat/completions' && r.body.includes('分析框选形态')).length
    gateway.push(text('这段走势是一次放量突破。'))
    await page.evaluate(() => (location.hash = '#/chart?symbol=600519.sh'))
    await page.locator('[data-view="/chart"]').waitFor({ timeout: 30000 })
    await page.locator('[data-bar-count]').waitFor({ timeout: 20000 })
    await page.waitForFunction(() => /\d+ 根K线/.test(document.querySelector('[data-bar-count]')?.textContent ?? ''), null, { timeout: 20000 })
    for (let k = 0; k < 8; k++) await page.keyboard.press('ArrowUp')
    await page.waitForTimeout(300)
    await patternBox(page, 10, 2 * 1.2 ** 8)
    const menu = page.locator('[data-pattern-menu]')
    const stay = menu.locator('[data-pattern-stay] input')
    if (await stay.isChecked()) await stay.uncheck()
    await menu.locator('[data-pattern-send]').click()
    await page.waitForFunction(() => location.hash.startsWith('#/ai?') && location.hash.includes('mode=pattern'), null, { timeout: 20000 })
    const patternHash = await page.evaluate(() => location.hash)
    await idle(page)
    await lastAnswer(page).getByText('这段走势是一次放量突破').waitFor({ timeout: 30000 })
    expect(patternRequests() === 1, `the pattern prompt went out ${patternRequests()} times`)
    const user = page.locator('[data-msg-user]').last()
    expect(!(await user.innerText()).includes('形态特征：'), 'the pattern data is not folded away')
    await user.getByText('查看形态特征与K线').click()
    await user.getByText('形态特征：').waitFor()
    await page.evaluate(() => (location.hash = '#/chart'))
    await page.locator('[data-view="/chart"]').waitFor()
    await page.evaluate((h) => (location.hash = h), patternHash)
    await page.locator('[data-agent-page]').waitFor()
    await page.waitForTimeout(1500)
    expect(patternRequests() === 1, `a later visit sent the pattern prompt again (${patternRequests()})`)
    console.log(`e2e assistant page: ${gateway.requests.length} gateway requests, ${agent.submitted.length} backtests, strategy saved, turn cancelled, credit refusal shown, statistic exported, pattern sent once`)
  } finally {
    await context.close()
    await bridge.stop()
    await gateway.close()
    await fake.close?.()
    await site.close?.()
  }
}
