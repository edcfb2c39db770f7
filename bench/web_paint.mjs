// The shell's first paint through the browser bridge: the time from navigation until the shell
// shows its sidebar and the version in its status bar, cold (a fresh browser profile, nothing
// cached) and warm (reloads in one profile), one line each: the median and the spread of several
// loads, with Chromium's first contentful paint beside it. Printed, never asserted.
//
//   LANQUANT_BIN=build/release/desktop/lanquant node bench/web_paint.mjs [runs]
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { launchBrowser, startBridge } from '../frontend/e2e/harness.mjs'
import { median, shownAt, spread } from './web_paint_lib.mjs'

const SHELL = '[data-sidebar] [data-nav="/home"]'
const VERSION = '[data-app-version]'
const runs = Number(process.argv[2] ?? 7)


// performance.now() counts from the navigation's start, the bridge's redirect included.
async function measure(page, load) {
  await load()
  const shell = await shownAt(page, SHELL)
  const version = await shownAt(page, VERSION)
  const fcp = await page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN)
  return { shell, version, fcp }
}

function report(kind, samples) {
  const pick = (k) => samples.map((s) => s[k])
  console.log(
    `web_paint shell ${kind}: sidebar ${median(pick('shell')).toFixed(1)} ms (${spread(pick('shell'))}); version ${median(pick('version')).toFixed(1)} ms; first contentful paint ${median(pick('fcp')).toFixed(1)} ms`,
  )
}

const work = mkdtempSync(join(tmpdir(), 'lanquant-web-paint-'))
const bridge = await startBridge(work, 'bench')
try {
  const cold = []
  for (let i = 0; i < runs; i++) {
    const context = await launchBrowser(join(work, `chromium-cold-${i}`))
    try {
      const page = await context.newPage()
      cold.push(await measure(page, () => page.goto(`${bridge.address}#/home`)))
    } finally {
      await context.close()
    }
  }
  report('cold', cold)

  const context = await launchBrowser(join(work, 'chromium-warm'))
  try {
    const page = await context.newPage()
    await measure(page, () => page.goto(`${bridge.address}#/home`))
    const warm = []
    for (let i = 0; i < runs; i++) warm.push(await measure(page, () => page.reload()))
    report('warm', warm)
  } finally {
    await context.close()
  }
} finally {
  await bridge.stop()
  rmSync(work, { recursive: true, force: true })
}
