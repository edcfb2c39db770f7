// The update sequence and the account's AI token through the typed bound methods, the
// program's website address pointed at the fake website: the check announces 3.1.4, the
// download lands in the data folder's "downloads" with its signature and streams its progress
// events, the installer's start is refused (this build has no publisher key, and a file
// outside the downloads is never started) as "update:install_error", and the AI token is
// fetched once for the session and then answered from the cache.
import { existsSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { launchBrowser, openApp, startBridge, within } from '../harness.mjs'
import { INSTALLER_BYTES, startFakeWebsite } from '../fakes/website.mjs'

export const name = 'updates'

export default async function run(work) {
  const site = await startFakeWebsite({ update: true })
  const bridge = await startBridge(work, 'updates', { TAMOR_TEST_WEBSITE_URL: site.url })
  const context = await launchBrowser(join(work, 'chromium-updates'))
  try {
    const page = await openApp(context, bridge.address, { lanquant_debug_hooks: '1' })
    await page.waitForFunction(() => !!window.__lanquantDebug)
    await page.waitForTimeout(500) // the event stream is open by now
    const outcome = await within(60000, page.evaluate(async () => {
      const { methods: m, onEvent } = window.__lanquantDebug
      const tried = async (call) => {
        try {
          return { result: await call() }
        } catch (err) {
          return { error: err.message }
        }
      }
      const progress = []
      const installErrors = []
      onEvent('update:download_progress', (p) => progress.push(p))
      onEvent('update:install_error', (t) => installErrors.push(t))
      const waitFor = async (ok) => {
        for (let i = 0; i < 100 && !ok(); i++) await new Promise((r) => setTimeout(r, 100))
      }

      const info = await m.CheckUpdate()
      const path = await m.DownloadUpdate(info.download_url)
      await waitFor(() => progress.at(-1)?.downloaded === progress.at(-1)?.total)
      const installed = await m.InstallUpdate(path)
      await waitFor(() => installErrors.length === 1)
      await m.InstallUpdate('/etc/hostname')
      await waitFor(() => installErrors.length === 2)

      const beforeLogin = await tried(() => m.FetchAIKey())
      await m.SetAccountSession('tok-e2e')
      const first = await m.FetchAIKey()
      const second = await m.FetchAIKey()
      const config = await m.GetConfig()
      return { info, path, progress, installed, installErrors, beforeLogin, first, second, cachedKey: config.ai_api_key }
    }), 'update sequence')

    const fail = (what) => {
      throw new Error(`${what}: ${JSON.stringify(outcome, null, 1)}`)
    }
    if (!outcome.info.has_update || outcome.info.version !== '3.1.4' || outcome.info.version_code !== 314) fail('check')
    const check = site.requests.find((r) => r.path === '/wp-json/vendrel/v1/check-update')
    if (check?.query.product_code !== 'lanquant' || check.query.current_version !== '3.1.3' || !/^[0-9a-f]{24}$/.test(check.query.client_id)) {
      throw new Error(`check query ${JSON.stringify(check)}`)
    }
    const downloads = join(work, 'config-updates', 'LanQuant', 'downloads')
    if (outcome.path !== join(downloads, 'LanQuant-3.1.4.run')) fail('download path')
    if (statSync(outcome.path).size !== INSTALLER_BYTES || statSync(`${outcome.path}.sig`).size !== 64) fail('downloaded files')
    const want = [32768, 65536, 98304, 100000].map((d) => ({ downloaded: d, total: INSTALLER_BYTES }))
    if (JSON.stringify(outcome.progress) !== JSON.stringify(want)) fail('progress events')
    if (!site.requests.some((r) => r.path === '/files/LanQuant-3.1.4.run.sig' && r.query.channel === 'e2e')) {
      throw new Error('the signature was not fetched beside the installer with its query')
    }
    const refused = [
      'installer signature check failed: this build has no publisher key',
      'installer "/etc/hostname" is not in the downloads folder',
    ]
    if (outcome.installed !== null || JSON.stringify(outcome.installErrors) !== JSON.stringify(refused)) fail('install errors')
    if (!existsSync(outcome.path)) fail('the refused installer went away')
    if (outcome.beforeLogin.error !== '请先微信登录后再同步 AI Key') fail('AI token without a session')
    if (outcome.first !== 'ak-e2e' || outcome.second !== 'ak-e2e' || outcome.cachedKey !== 'ak-e2e') fail('AI token')
    const fetches = site.requests.filter((r) => r.path === '/wp-json/vendrel-wechat/v1/ai-token')
    if (fetches.length !== 1 || fetches[0].auth !== 'Bearer tok-e2e') throw new Error(`AI token fetches ${JSON.stringify(fetches)}`)
    console.log(`e2e updates: 3.1.4 announced, ${want.length} progress events to ${INSTALLER_BYTES} bytes, both installs refused, AI token fetched once`)
  } finally {
    await context.close()
    await bridge.stop()
    await site.close()
  }
}
