// End-to-end tests of the program with its web application:
//  1. the browser bridge: start the program with --bridge in a fresh configuration folder,
//     open its address in headless Chromium and wait for the version the page reads through
//     the bound GetAppInfo; a second start's deep link reaches the page;
//  2. every scenario of e2e/scenarios (one file per view or area; E2E_ONLY=<part of a file
//     name> runs the matching ones), each with its own program, browser and fakes;
//  3. the desktop window: start it once under a virtual display and keep its screenshot.
// LANQUANT_BIN names the program; E2E_OUT_DIR receives the screenshots (default build/e2e).
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { launchBrowser, outDir, programEnv, programPath, start, startBridge, within } from './harness.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const VERSION = 'v3.1.3'

async function testBridge(work) {
  const bridge = await startBridge(work, 'bridge')
  let context
  try {
    // Without the token nothing is served.
    const refused = await fetch(`${bridge.origin}/bridge/call`, { method: 'POST', body: '{"method":"GetVersion"}' })
    if (refused.status !== 401) throw new Error(`call without the token answered ${refused.status}`)

    context = await launchBrowser(join(work, 'chromium-profile'))
    const page = context.pages()[0] ?? (await context.newPage())
    page.on('console', (m) => m.type() === 'error' && console.error(`page: ${m.text()}`))
    await page.goto(bridge.address)
    const shown = page.locator('[data-app-version]')
    await shown.waitFor({ timeout: 30000 })
    const text = (await shown.textContent())?.trim()
    if (text !== VERSION) throw new Error(`page shows ${JSON.stringify(text)}, want ${VERSION}`)
    console.log(`e2e bridge: the page shows ${text}`)

    // A second start hands its deep link to the running program, which pushes it to the page
    // over the event stream once the page has asked for pending links.
    await page.evaluate(async () => {
      await fetch('/bridge/call', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ method: 'ConsumePendingDeepLink', args: [] }),
      })
      const es = new EventSource('/bridge/events')
      window.__e2eEvent = new Promise((res) => (es.onmessage = (e) => res(JSON.parse(e.data))))
      await new Promise((res) => (es.onopen = res))
    })
    const second = start(programPath(), ['--bridge', 'lanquant://strategy/42'], programEnv(join(work, 'config-bridge')))
    const handed = await within(20000, second.done, 'second start')
    if (handed.code !== 0) throw new Error(`second start ended with ${JSON.stringify(handed)}\n${second.err}`)
    const event = await within(20000, page.evaluate(() => window.__e2eEvent), 'deeplink event')
    if (event?.event !== 'deeplink' || event?.payload !== 'lanquant://strategy/42') {
      throw new Error(`page heard ${JSON.stringify(event)}`)
    }
    console.log('e2e bridge: a second start reached the page as a "deeplink" event')
  } finally {
    await context?.close()
    await bridge.stop()
  }
}

async function testScenarios(work) {
  const only = process.env.E2E_ONLY ?? ''
  const files = readdirSync(join(here, 'scenarios'))
    .filter((f) => f.endsWith('.mjs') && f.includes(only))
    .sort()
  for (const file of files) {
    const scenario = await import(pathToFileURL(join(here, 'scenarios', file)).href)
    const dir = join(work, file.replace(/\.mjs$/, ''))
    mkdirSync(dir, { recursive: true })
    await within(300000, scenario.default(dir), `scenario ${scenario.name ?? file}`)
    console.log(`e2e scenario ${scenario.name ?? file}: passed`)
  }
}

async function testWindow(work) {
  mkdirSync(outDir, { recursive: true })
  const shot = join(outDir, 'lanquant-window.png')
  rmSync(shot, { force: true })
  const program = start('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', programPath(), `--screenshot=${shot}`],
    programEnv(join(work, 'config-window')))
  const ended = await within(120000, program.done, 'desktop window')
  if (ended.code !== 0) throw new Error(`window run ended with ${JSON.stringify(ended)}\n${program.out}\n${program.err}`)
  if (!program.out.includes(`shows ${VERSION}`)) throw new Error(`window did not show the version:\n${program.out}`)
  if (statSync(shot).size < 1000) throw new Error(`screenshot ${shot} is too small`)
  console.log(`e2e window: ${program.out.trim()}`)
}

const work = mkdtempSync(join(tmpdir(), 'lanquant-e2e-'))
try {
  programPath()
  if (!process.env.E2E_ONLY) await testBridge(work)
  await testScenarios(work)
  if (!process.env.E2E_ONLY) await testWindow(work)
  console.log('e2e: passed')
} catch (err) {
  console.error(`e2e: FAILED: ${err.stack ?? err}`)
  process.exitCode = 1
} finally {
  rmSync(work, { recursive: true, force: true })
}
