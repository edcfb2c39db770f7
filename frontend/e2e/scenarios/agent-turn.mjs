// One assistant turn from the loaded application through the browser bridge: the page logs
// in (the fake website hands out the account's AI token), starts a session and sends a
// message; the fake gateway asks for one tool and then answers. The page hears the turn's
// "agent:event" events, stamped with its session, in the order they were sent (events and
// answers travel apart over the bridge, so the page waits a moment for the last ones).
import { join } from 'node:path'
import { launchBrowser, openApp, startBridge, within } from '../harness.mjs'
import { SESSION_TOKEN, startFakeWebsite } from '../fakes/website.mjs'
import { startFakeAIGateway, text, toolCall } from '../fakes/ai-gateway.mjs'

export const name = 'agent turn'

export default async function run(work) {
  const site = await startFakeWebsite()
  const gateway = await startFakeAIGateway({
    key: 'ak-e2e',
    script: [toolCall('c1', 'get_strategy', '{"intent":"看看当前策略"}'), text('会话里', '还没有策略。')],
  })
  const bridge = await startBridge(work, 'agent-turn', {
    TAMOR_TEST_WEBSITE_URL: site.url,
    TAMOR_TEST_AI_GATEWAY_URL: gateway.url,
  })
  const context = await launchBrowser(join(work, 'chromium-agent-turn'))
  try {
    const page = await openApp(context, bridge.address, { lanquant_debug_hooks: '1' })
    await page.waitForFunction(() => !!window.__lanquantDebug)
    await page.waitForTimeout(500) // the event stream is open by now
    const seen = await within(60000, page.evaluate(async (token) => {
      const { methods, onEvent } = window.__lanquantDebug
      await methods.SetAccountSession(token)
      const session = await methods.AgentCreateSession('')
      const events = []
      const off = onEvent('agent:event', (e) => events.push(e))
      const result = await methods.AgentChat({ session_id: session.id, message: '现在的策略是什么', mode: 'mine', market_id: 1, engine_url: '' })
      for (let i = 0; i < 50 && !events.some((e) => e.delta === '还没有策略。'); i++) {
        await new Promise((ok) => setTimeout(ok, 100))
      }
      off()
      const messages = await methods.AgentListMessages(session.id)
      return { session: session.id, result, events, roles: messages.map((m) => m.role) }
    }, SESSION_TOKEN), 'agent turn')
    const fail = (why) => {
      throw new Error(`agent turn: ${why}\n${JSON.stringify(seen, null, 1)}`)
    }
    if (!seen.result.success || seen.result.final !== '会话里还没有策略。') fail('the turn did not answer')
    const types = seen.events.map((e) => e.type + (e.delta ? `:${e.delta}` : ''))
    if (types[0] !== 'tool_start' || !types.includes('tool_result')) fail('no tool step before the answer')
    if (types.slice(-2).join('|') !== 'text_delta:会话里|text_delta:还没有策略。') fail('text out of order')
    if (types.indexOf('tool_result') > types.indexOf('text_delta:会话里')) fail('answer before the step ended')
    if (seen.events.some((e) => e.session_id !== seen.session)) fail('an event without its session')
    if (seen.roles.join(',') !== 'user,tool,assistant') fail('stored messages')
    if (!gateway.requests.some((r) => r.path === '/v1/chat/completions' && r.auth === 'Bearer ak-e2e')) fail('token')
    console.log(`e2e agent turn: ${types.length} events in order, answered and stored`)
  } finally {
    await context.close()
    await bridge.stop()
    await gateway.close()
    await site.close()
  }
}
