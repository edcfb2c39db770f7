// The settings view in market 3: the section from the address, the AI key synchronised from
// the fake website under the account's session, the proxy test against a fake of the
// exchange's ping address (which sends CORS headers), the usage switch, and "保存" writing
// the settings file.
import { createServer } from 'node:http'
import { join } from 'node:path'
import { SESSION_TOKEN, startFakeWebsite } from '../fakes/website.mjs'
import { checkedScreenshot, forwardOrigin, launchBrowser, openApp, startBridge } from '../harness.mjs'

export const name = 'settings view'

function expect(cond, what) {
  if (!cond) throw new Error(what)
}

async function startFakePing() {
  let hits = 0
  const server = createServer((req, res) => {
    hits++
    res.writeHead(req.url === '/api/v3/ping' ? 200 : 404, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' })
    res.end('{}')
  })
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok))
  return { url: `http://127.0.0.1:${server.address().port}`, hits: () => hits, close: () => new Promise((ok) => server.close(ok)) }
}

export default async function run(work) {
  const site = await startFakeWebsite()
  const ping = await startFakePing()
  const bridge = await startBridge(work, 'settings', { TAMOR_TEST_WEBSITE_URL: site.url })
  const context = await launchBrowser(join(work, 'chromium-settings'))
  try {
    const session = JSON.stringify({ sessionToken: SESSION_TOKEN, expiresAt: Math.floor(Date.now() / 1000) + 3600, user: { wp_user_id: 7 } })
    const page = await openApp(context, bridge.address, { appMarketId: '3', sw_session: session, websiteURL: `${site.url}/`, lanquant_debug_hooks: '1' })
    await forwardOrigin(page, 'https://api.binance.com', ping.url)
    await page.goto(`${bridge.address}#/settings?tab=privacy`)
    await page.locator('[data-section-body="privacy"]').waitFor({ timeout: 30000 })
    await page.getByText('匿名使用统计').waitFor()

    // The AI key from the website under the session.
    await page.locator('[data-section="ai"]').click()
    await page.locator('[data-ai-key] input').fill('')
    await page.locator('[data-sync-ai-key]:not([disabled])').waitFor({ timeout: 15000 })
    await page.locator('[data-sync-ai-key]').click()
    await page.getByText('AI API Key 已同步').waitFor({ timeout: 15000 })
    expect((await page.locator('[data-ai-key] input').inputValue()) === 'ak-e2e', 'the synchronised key is in the field')

    // The proxy test asks the exchange's ping address; a blank field offers no test.
    await page.locator('[data-section="network"]').click()
    await page.locator('[data-proxy] input').fill('')
    expect(!(await page.locator('[data-test-proxy]').count()), 'a blank proxy field offers the test')
    await page.locator('[data-proxy] input').fill('socks5://127.0.0.1:1080')
    await page.locator('[data-test-proxy]').click()
    await page.getByText(/代理可用，响应 \d+ms/).waitFor({ timeout: 15000 })
    expect(ping.hits() === 1, `ping asked ${ping.hits()} times`)

    await page.locator('[data-settings-save]').click()
    await page.getByText('设置已保存').waitFor({ timeout: 10000 })
    const config = await page.evaluate(() => window.__lanquantDebug.methods.GetConfig())
    expect(config.proxy_url === 'socks5://127.0.0.1:1080' && config.ai_api_key === 'ak-e2e', `saved ${JSON.stringify({ proxy: config.proxy_url, key: config.ai_api_key })}`)
    await checkedScreenshot(page, 'settings-network', { texts: ['系统设置', '网络设置', '用于 Binance 数据同步', '设置已保存'] })

    // The usage switch takes effect at once.
    await page.locator('[data-section="privacy"]').click()
    await page.locator('[data-telemetry] input').click()
    await page.getByText('已关闭').waitFor()
    expect((await page.evaluate(() => localStorage.getItem('sw_telemetry_opt_out'))) === '1', 'opt-out stored')
    await checkedScreenshot(page, 'settings-privacy', { texts: ['隐私', '匿名使用统计', '已关闭'] })
    console.log('e2e settings: AI key synchronised, proxy tested, settings saved, usage switched off')
  } finally {
    await context.close()
    await bridge.stop()
    await ping.close()
    await site.close()
  }
}
