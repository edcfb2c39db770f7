// The assistant page with a session of 100 answers and 500 tool steps (stored by 100 real
// turns against the fake AI gateway, five quick tool calls each): the time from loading the
// page until all 500 step cards are painted; and the time to apply 1,000 "agent:event" events
// (a turn whose reply streams 1,000 pieces of text) from the first piece shown to the last.
// Median and spread of several runs, printed, never asserted.
//
//   LANQUANT_BIN=build/release/desktop/lanquant node bench/web_paint_ai.mjs [runs]
import { startFakeAIGateway } from '../frontend/e2e/fakes/ai-gateway.mjs'
import { SESSION_TOKEN, startFakeWebsite } from '../frontend/e2e/fakes/website.mjs'
import { median, openViewBench, spread } from './web_paint_lib.mjs'

const ANSWERS = 100
const STEPS_PER_ANSWER = 5
const EVENTS = 1000
const runs = Number(process.argv[2] ?? 5)

// One reply asking for five tool calls at once, then one answering in text.
const fiveCalls = (turn) => [
  {
    choices: [
      {
        index: 0,
        delta: {
          tool_calls: Array.from({ length: STEPS_PER_ANSWER }, (_, i) => ({
            index: i,
            id: `t${turn}-${i}`,
            type: 'function',
            function: { name: i % 2 ? 'list_strategies' : 'get_strategy', arguments: JSON.stringify({ intent: `第 ${turn} 轮第 ${i + 1} 步` }) },
          })),
        },
      },
    ],
  },
  { choices: [{ index: 0, delta: {}, finish_reason: 'tool_calls' }] },
]
const answer = (pieces) => [...pieces.map((p) => ({ choices: [{ index: 0, delta: { content: p } }] })), { choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] }]

const site = await startFakeWebsite()
const gateway = await startFakeAIGateway({ key: 'ak-e2e', script: [] })
const session = JSON.stringify({ sessionToken: SESSION_TOKEN, expiresAt: Math.floor(Date.now() / 1000) + 86400, user: { wp_user_id: 7, nickname: 'bench' }, coins: null, coinsUserId: null })
const { page, close } = await openViewBench({
  routes: [],
  doc: {},
  hash: '#/home',
  env: { TAMOR_TEST_WEBSITE_URL: site.url, TAMOR_TEST_AI_GATEWAY_URL: gateway.url },
  storage: { sw_session: session, websiteURL: site.url },
})
try {
  const call = (method, ...args) => page.evaluate(([m, a]) => window.__lanquantDebug.methods[m](...a), [method, args])
  await call('SetAccountSession', SESSION_TOKEN)
  const big = await call('AgentCreateSession', 'bench 500 steps')
  for (let turn = 0; turn < ANSWERS; turn++) {
    gateway.push(fiveCalls(turn), answer([`第 ${turn + 1} 轮：`, '**五步**都已完成。']))
    const r = await call('AgentChat', { session_id: big.id, message: `第 ${turn + 1} 轮`, mode: 'mine', market_id: 1, engine_url: '' })
    if (!r?.success) throw new Error(`turn ${turn}: ${r?.message}`)
  }

  // The program's share: reading the session's stored messages once.
  const [listMs, listed] = await page.evaluate(async (id) => {
    const a = performance.now()
    const m = await window.__lanquantDebug.methods.AgentListMessages(id)
    return [performance.now() - a, m.length]
  }, big.id)
  const painted = []
  const fromPage = []
  for (let i = 0; i < runs; i++) {
    await page.evaluate(() => (location.hash = '#/ai'))
    await page.reload()
    const [shown, all] = await page
      .waitForFunction(
        (n) => {
          window.__pageShown ??= document.querySelector('[data-agent-page]') ? performance.now() : undefined
          return document.querySelectorAll('[data-step-card]').length >= n && [window.__pageShown, performance.now()]
        },
        ANSWERS * STEPS_PER_ANSWER,
        { polling: 'raf', timeout: 120000 },
      )
      .then((h) => h.jsonValue())
    painted.push(all)
    fromPage.push(all - shown)
  }
  console.log(
    `web_paint ai ${ANSWERS} answers × ${STEPS_PER_ANSWER} steps: load to all cards painted ${median(painted).toFixed(1)} ms (${spread(painted)}); page shown to all cards ${median(fromPage).toFixed(1)} ms (${spread(fromPage)}); AgentListMessages of ${listed} messages alone ${listMs.toFixed(1)} ms`,
  )

  // A fresh session each run, so that the page shows only the streamed answer.
  const applied = []
  const arrival = []
  for (let i = 0; i < runs; i++) {
    const s = await call('AgentCreateSession', `bench events ${i}`)
    await page.evaluate(() => (location.hash = '#/home'))
    await page.evaluate((id) => (location.hash = `#/ai?session=${id}`), s.id)
    await page.locator('[data-empty-chat]').waitFor({ timeout: 30000 })
    gateway.push(answer(Array.from({ length: EVENTS }, (_, k) => (k === EVENTS - 1 ? 'END' : `w${k} `))))
    const input = page.locator('[data-composer-input]')
    await input.fill('写 1000 个词')
    // From the first event heard to the last piece painted.
    const timing = page.evaluate(
      (n) =>
        new Promise((done) => {
          let first = 0
          let heard = 0
          let last = 0
          const off = window.__lanquantDebug.onEvent('agent:event', () => {
            if (!heard++) first = performance.now()
            last = performance.now()
          })
          const tick = () => {
            const text = [...document.querySelectorAll('[data-msg-assistant]')].at(-1)?.textContent ?? ''
            if (heard >= n && text.includes('END')) {
              off()
              return done([performance.now() - first, last - first])
            }
            requestAnimationFrame(tick)
          }
          tick()
        }),
      EVENTS,
    )
    await input.press('Enter')
    const [paint, heard] = await timing
    applied.push(paint)
    arrival.push(heard)
    await page.locator('[data-thinking]').waitFor({ state: 'hidden', timeout: 60000 })
  }
  console.log(`web_paint ai ${EVENTS} "agent:event" events: first heard to last painted ${median(applied).toFixed(1)} ms (${spread(applied).replace('loads', 'turns')}), of which first to last heard ${median(arrival).toFixed(1)} ms`)
} finally {
  await close()
  await gateway.close()
  await site.close()
}
