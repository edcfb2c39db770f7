// Time from navigation to a view's first content, through the browser bridge, one line per
// view: the median and the spread of several fresh loads, with Chromium's first contentful
// paint beside it. Printed, never asserted.
//
//   LANQUANT_BIN=build/release/desktop/lanquant node bench/web_paint.mjs [runs]
//
// Each view names its route and the element that is its first content.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { launchBrowser, startBridge } from '../frontend/e2e/harness.mjs'

const VIEWS = [{ name: 'root', route: '/', content: '[data-app-version]' }]
const runs = Number(process.argv[2] ?? 7)

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

const work = mkdtempSync(join(tmpdir(), 'lanquant-web-paint-'))
const bridge = await startBridge(work, 'bench')
const context = await launchBrowser(join(work, 'chromium'))
try {
  for (const view of VIEWS) {
    const content = []
    const fcp = []
    for (let i = 0; i < runs; i++) {
      const page = await context.newPage()
      // The token trade answers with a redirect to "/"; the view's route follows it in the hash.
      await page.goto(`${bridge.address}#${view.route}`)
      // performance.now() counts from the navigation's start, the bridge's redirect included.
      content.push(await page.waitForFunction((sel) => document.querySelector(sel) && performance.now(), view.content, { polling: 'raf', timeout: 60000 }).then((h) => h.jsonValue()))
      fcp.push(await page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN))
      await page.close()
    }
    console.log(
      `web_paint ${view.name}: first content ${median(content).toFixed(1)} ms (min ${Math.min(...content).toFixed(1)}, max ${Math.max(...content).toFixed(1)}, ${runs} loads); first contentful paint ${median(fcp).toFixed(1)} ms`,
    )
  }
} finally {
  await context.close()
  await bridge.stop()
  rmSync(work, { recursive: true, force: true })
}
