// The strategy page's paint through the browser bridge: from navigation to "/strategy" until
// the seeded example cards show (warm reloads of one profile, seeding already done), and from
// the click on "+ 新建策略" until the editor shows its library and canvas. Printed, never asserted.
//
//   LANQUANT_BIN=build/release/desktop/lanquant node bench/web_paint_strategy.mjs [runs]
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { launchBrowser, startBridge } from '../frontend/e2e/harness.mjs'
import { median, shownAt, spread } from './web_paint_lib.mjs'

const CARDS = '[data-strategy-card]'
const EDITOR = '[data-strategy-editor] [data-library-entry="ma"]'
const runs = Number(process.argv[2] ?? 7)

const work = mkdtempSync(join(tmpdir(), 'lanquant-web-paint-strategy-'))
const bridge = await startBridge(work, 'bench')
try {
  const context = await launchBrowser(join(work, 'chromium'))
  try {
    const page = await context.newPage()
    await page.goto(`${bridge.address}#/strategy`)
    await shownAt(page, CARDS) // the first open seeds the examples
    const cards = []
    const editor = []
    for (let i = 0; i < runs; i++) {
      await page.reload()
      cards.push(await shownAt(page, CARDS))
      const before = await page.evaluate(() => performance.now())
      await page.locator('[data-new-strategy]').click()
      editor.push((await shownAt(page, EDITOR)) - before)
    }
    console.log(`web_paint strategy: cards ${median(cards).toFixed(1)} ms (${spread(cards)}); editor open ${median(editor).toFixed(1)} ms (${spread(editor)})`)
  } finally {
    await context.close()
  }
} finally {
  await bridge.stop()
  rmSync(work, { recursive: true, force: true })
}
