// Timing helpers of the web paint benchmarks: the median and the spread of a set of samples,
// the moment (performance.now() of the page) a selector first matches, checked every frame,
// and the page of a view's benchmark.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startFakeEngineService } from '../frontend/e2e/fakes/engine-service.mjs'
import { launchBrowser, openApp, startBridge } from '../frontend/e2e/harness.mjs'

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
export const spread = (xs) => `min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)}, ${xs.length} loads`

export const shownAt = (page, selector, timeout = 60000) =>
  page.waitForFunction((s) => document.querySelector(s) && performance.now(), selector, { polling: 'raf', timeout }).then((h) => h.jsonValue())

// A view's benchmark page: the program in bridge mode with the fake remote engine service
// (answering `routes` first), one stored strategy of document `doc`, and the page on `hash`;
// `env` adds to the program's environment and `storage` to the page's. close() ends all of it.
export async function openViewBench({ routes, doc, hash, env = {}, storage = {} }) {
  const work = mkdtempSync(join(tmpdir(), 'lanquant-web-paint-view-'))
  const fake = await startFakeEngineService({ routes })
  const bridge = await startBridge(work, 'bench', env)
  const context = await launchBrowser(join(work, 'chromium'))
  const close = async () => {
    await context.close()
    await fake.close()
    await bridge.stop()
    rmSync(work, { recursive: true, force: true })
  }
  try {
    const page = await openApp(context, bridge.address, { engineURL: `${fake.url}/`, lanquant_debug_hooks: '1', ...storage })
    await page.waitForFunction(() => !!window.__lanquantDebug)
    await page.evaluate((d) => window.__lanquantDebug.call('CreateStrategy', { name: 'bench', description: '', sdl_json: JSON.stringify(d) }), doc)
    await page.evaluate((h) => (location.hash = h), hash)
    return { page, context, close }
  } catch (err) {
    await close()
    throw err
  }
}
