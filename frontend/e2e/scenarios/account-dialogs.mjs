// The login, update and deep-link dialogs of the shell, each part with its own
// program and the fake website (the page's "websiteURL", the program's test website, and the
// built-in addresses of WeChat's script and of the strategy market forwarded to it):
//  1. a WeChat login completed through the fake's poll: the account shows the balance of
//     quota 12500 (2.5), and the engine holds the session (the AI token fetched under it);
//  2. a forced update downloads at once, shows "下载完成，正在启动安装..." and cannot be
//     dismissed; the signed installer is started through the launch log and the program quits;
//  3. a second start with "lanquant://strategy/42" imports the market strategy and moves the
//     address to "/backtest?strategy_id=<new id>".
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { checkedScreenshot, forwardOrigin, launchBrowser, openApp, programEnv, programPath, start, startBridge, within } from '../harness.mjs'
import { MARKET_STRATEGY, SESSION_TOKEN, startFakeWebsite } from '../fakes/website.mjs'

export const name = 'account-dialogs'

const WEBSITE = 'https://www.lanquant.example'
const WECHAT = 'https://res.wx.qq.com'

// The shell with the fake website behind the page's addresses; its own update check runs
// 2 s after start (the fake announces an update only in the part about it).
async function openShell(context, bridge, site) {
  const page = await openApp(context, bridge.address, { lanquant_debug_hooks: '1', websiteURL: site.url })
  await forwardOrigin(page, WECHAT, site.url)
  await forwardOrigin(page, WEBSITE, site.url)
  await page.waitForFunction(() => !!window.__lanquantDebug)
  await page.locator('[data-sidebar]').waitFor()
  await page.waitForTimeout(500) // the event stream is open by now
  return page
}

const routeOf = (page) => decodeURIComponent(new URL(page.url()).hash.replace(/^#/, ''))

async function login(work, context) {
  const site = await startFakeWebsite()
  const bridge = await startBridge(work, 'login', { TAMOR_TEST_WEBSITE_URL: site.url })
  let page
  try {
    page = await openShell(context, bridge, site)
    await page.locator('[data-account-chip]').getByText('登录').waitFor()
    await page.locator('[data-account-chip]').click()
    await page.locator('[data-login-qr] canvas[data-fake-qr]').waitFor({ timeout: 15000 })
    await checkedScreenshot(page, 'account-login-dialog', { texts: ['微信扫码登录', '刷新二维码', '浏览器打开'], charts: ['[data-login-qr]'] })

    const state = await page.evaluate(() => sessionStorage.getItem('sw_auth_state'))
    if (!site.scan(state)) throw new Error(`the fake saw no login for state ${state}`)
    await page.locator('[data-login-dialog]').waitFor({ state: 'hidden', timeout: 15000 })
    await page.locator('[data-account-chip]').getByText('2.5').waitFor({ timeout: 15000 })

    const held = await page.evaluate(async () => ({
      config: await window.__lanquantDebug.methods.GetConfig(),
      record: JSON.parse(localStorage.getItem('sw_session') ?? 'null'),
      authState: sessionStorage.getItem('sw_auth_state'),
    }))
    if (held.config.ai_api_key !== 'ak-e2e' || !held.config.ai_api_key_session) {
      throw new Error(`the engine holds no AI token of the session: ${JSON.stringify(held.config)}`)
    }
    if (held.record?.sessionToken !== SESSION_TOKEN || held.record?.coins?.coins !== 2.5 || String(held.record?.coinsUserId) !== '7') {
      throw new Error(`session record ${JSON.stringify({ ...held.record, sessionToken: held.record?.sessionToken ? '(set)' : '' })}`)
    }
    if (held.authState !== null) throw new Error('the login in progress was not removed')
    const tokenFetch = site.requests.find((r) => r.path === '/wp-json/vendrel-wechat/v1/ai-token')
    if (tokenFetch?.auth !== `Bearer ${SESSION_TOKEN}`) throw new Error(`AI token fetch ${JSON.stringify(tokenFetch)}`)

    await page.locator('[data-account-chip]').click()
    await checkedScreenshot(page, 'account-logged-in-dialog', { texts: ['已登录', '岚桉币', '退出登录'] })
    console.log('e2e account-dialogs: a login through the poll holds 2.5 credits and the engine the AI token')
  } finally {
    await page?.close()
    await bridge.stop()
    await site.close()
  }
}

async function forcedUpdate(work, context) {
  const site = await startFakeWebsite({ update: true, forced: true, signed: true })
  const launches = join(work, 'launches.txt')
  const bridge = await startBridge(work, 'update', {
    TAMOR_TEST_WEBSITE_URL: site.url,
    LANQUANT_TEST_PUBLISHER_KEY: site.publisherKey,
    LANQUANT_TEST_LAUNCH_LOG: launches,
  })
  let page
  try {
    page = await openShell(context, bridge, site)
    const dialog = page.locator('[data-update-dialog]')
    await dialog.getByText('下载完成，正在启动安装...').waitFor({ timeout: 30000 })
    await page.keyboard.press('Escape')
    await page.waitForTimeout(300)
    if (!(await dialog.isVisible())) throw new Error('the forced update dialog could be dismissed')
    await checkedScreenshot(page, 'update-dialog', { texts: ['发现新版本', 'v3.1.4', '此版本为强制更新，请尽快升级', '下载完成，正在启动安装...'] })

    const ended = await within(20000, bridge.program.done, 'quit after the installer started')
    if (ended.code !== 0) throw new Error(`program ended with ${JSON.stringify(ended)}\n${bridge.program.err}`)
    const installer = join(work, 'config-update', 'LanQuant', 'downloads', 'LanQuant-3.1.4.run')
    const logged = existsSync(launches) ? readFileSync(launches, 'utf8') : ''
    if (logged !== `pkexec ${installer}\n`) throw new Error(`launch log ${JSON.stringify(logged)}`)
    if (await page.getByText('下载失败，请重试').isVisible()) throw new Error('the dialog shows a failure')
    console.log('e2e account-dialogs: a forced update downloaded, started its signed installer and quit')
  } finally {
    await page?.close()
    await bridge.stop()
    await site.close()
  }
}

async function deepLinkImport(work, context) {
  const site = await startFakeWebsite()
  const bridge = await startBridge(work, 'deeplink', { TAMOR_TEST_WEBSITE_URL: site.url })
  let page
  try {
    page = await openShell(context, bridge, site)
    const second = start(programPath(), ['--bridge', 'lanquant://strategy/42'], programEnv(join(work, 'config-deeplink')))
    const handed = await within(20000, second.done, 'second start')
    if (handed.code !== 0) throw new Error(`second start ended with ${JSON.stringify(handed)}\n${second.err}`)

    await page.getByText('已导入本地，正在进入回测').waitFor({ timeout: 15000 })
    await page.waitForFunction(() => /^#\/backtest\?strategy_id=\d+$/.test(location.hash))
    const shown = routeOf(page)
    const id = Number(/strategy_id=(\d+)/.exec(shown)[1])
    if (!page.url().endsWith(`#/backtest?strategy_id=${id}`)) throw new Error(`address ${page.url()}`)
    const saved = await page.evaluate((sid) => window.__lanquantDebug.methods.GetStrategy(sid), id)
    const doc = JSON.parse(saved?.sdl_json ?? '{}')
    const want = {
      name: MARKET_STRATEGY.name,
      meta: undefined,
      indicatorParams: { period: 5 },
      entryParams: { window: 2 },
      exitParams: {},
      last_backtest_at: 1765000000,
      win_rate: 55.5,
      annual_return: 12.5,
      avg_return: 12.5,
      max_return: 30,
      max_drawdown: 8,
      sharpe: 1.2,
    }
    const got = {
      name: saved?.name,
      meta: doc.meta,
      indicatorParams: doc.components?.indicators?.[0]?.parameters,
      entryParams: doc.components?.signals?.entry?.parameters,
      exitParams: doc.components?.signals?.exit?.parameters,
      last_backtest_at: saved?.last_backtest_at,
      win_rate: saved?.win_rate,
      annual_return: saved?.annual_return,
      avg_return: saved?.avg_return,
      max_return: saved?.max_return,
      max_drawdown: saved?.max_drawdown,
      sharpe: saved?.sharpe,
    }
    if (JSON.stringify(got) !== JSON.stringify(want)) throw new Error(`imported ${JSON.stringify(got)}, want ${JSON.stringify(want)}`)
    console.log(`e2e account-dialogs: lanquant://strategy/42 imported as strategy ${id} and opened /backtest`)
  } finally {
    await page?.close()
    await bridge.stop()
    await site.close()
  }
}

export default async function run(work) {
  const context = await launchBrowser(join(work, 'chromium-account'))
  try {
    await login(work, context)
    await forcedUpdate(work, context)
    await deepLinkImport(work, context)
  } finally {
    await context.close()
  }
}
