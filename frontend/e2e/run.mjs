// End-to-end test of the program with its web application:
//  1. the browser bridge: start the program with --bridge in a fresh configuration folder,
//     open its address in headless Chromium, wait for the version the page reads through
//     the bound GetAppInfo, and call the typed bound methods inside the page;
//  2. the desktop window: start it once under a virtual display and keep its screenshot.
// LANQUANT_BIN names the program; E2E_OUT_DIR receives the screenshot (default build/e2e).
import { spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

const here = dirname(fileURLToPath(import.meta.url))
const bin = process.env.LANQUANT_BIN
if (!bin) {
  console.error('e2e: set LANQUANT_BIN to the lanquant program')
  process.exit(2)
}
const outDir = resolve(process.env.E2E_OUT_DIR ?? join(here, '..', '..', 'build', 'e2e'))
const VERSION = 'v3.1.3'
const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
]
// GTK and its libraries keep memory to the end on purpose; the leak report would drown the result.
const programEnv = (configHome) => ({ ...process.env, XDG_CONFIG_HOME: configHome, ASAN_OPTIONS: 'detect_leaks=0' })

function start(cmd, args, env) {
  const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] })
  child.out = ''
  child.err = ''
  child.stdout.on('data', (d) => (child.out += d))
  child.stderr.on('data', (d) => (child.err += d))
  child.done = new Promise((res) => child.on('exit', (code, signal) => res({ code, signal })))
  return child
}

function within(ms, promise, what) {
  let timer
  const limit = new Promise((_, rej) => (timer = setTimeout(() => rej(new Error(`${what}: no result within ${ms} ms`)), ms)))
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer))
}

async function bridgeAddress(child) {
  for (;;) {
    const m = /bridge: (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)/.exec(child.out)
    if (m) return m[1]
    const exited = await Promise.race([child.done, new Promise((r) => setTimeout(() => r(null), 100))])
    if (exited) throw new Error(`program ended before the bridge was up: ${JSON.stringify(exited)}\n${child.err}`)
  }
}

async function testBridge(work) {
  const program = start(bin, ['--bridge'], programEnv(join(work, 'config-bridge')))
  let context
  try {
    const address = await within(60000, bridgeAddress(program), 'bridge start')
    const origin = new URL(address).origin
    // Without the token nothing is served.
    const refused = await fetch(`${origin}/bridge/call`, { method: 'POST', body: '{"method":"GetVersion"}' })
    if (refused.status !== 401) throw new Error(`call without the token answered ${refused.status}`)

    context = await chromium.launchPersistentContext(join(work, 'chromium-profile'), {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: CHROMIUM_FLAGS,
    })
    const page = context.pages()[0] ?? (await context.newPage())
    page.on('console', (m) => m.type() === 'error' && console.error(`page: ${m.text()}`))
    await page.goto(address)
    const shown = page.locator('[data-app-version]')
    await shown.waitFor({ timeout: 30000 })
    const text = (await shown.textContent())?.trim()
    if (text !== VERSION) throw new Error(`page shows ${JSON.stringify(text)}, want ${VERSION}`)
    console.log(`e2e bridge: the page shows ${text}`)

    // The typed bound methods inside the loaded application: the shipped program has an engine
    // but no market store, so every local job kind refuses its submit with the store's text.
    const answers = await page.evaluate(async () => {
      const m = window.__lanquantMethods
      const tried = async (call) => {
        try {
          return { result: await call() }
        } catch (err) {
          return { error: err.message }
        }
      }
      const strategy = { name: 'e2e', conditions: [], signals: {} }
      const range = { start_date: '2024-01-01', end_date: '2024-03-01' }
      return {
        LocalReady: await m.LocalReady(),
        SubmitBatchBacktest: await tried(() => m.SubmitBatchBacktest({ symbols: ['BTCUSDT'], market_id: 3, ...range, sdl_strategy: strategy })),
        SubmitLinearBacktest: await tried(() => m.SubmitLinearBacktest({ symbols: ['BTCUSDT'], ...range, sdl_strategy: strategy })),
        SubmitVisualBacktest: await tried(() => m.SubmitVisualBacktest({ symbol: 'BTCUSDT', market_id: 3, ...range, sdl_strategy: strategy })),
        SubmitScreening: await tried(() => m.SubmitScreening({ symbols: ['BTCUSDT'], market_id: 3, sdl_strategy: strategy })),
        SubmitParamLabScan: await tried(() => m.SubmitParamLabScan({ symbols: ['BTCUSDT'], sdl_strategy: strategy, param_ranges: { 'x.y': { min: 1, max: 2, step: 1 } } })),
        SubmitParamLabWFO: await tried(() => m.SubmitParamLabWFO({ symbols: ['BTCUSDT'], sdl_strategy: strategy })),
        GetBatchBacktestJob: await tried(() => m.GetBatchBacktestJob('no-such-job')),
        CancelParamLabJob: await tried(() => m.CancelParamLabJob('no-such-job')),
        RunRealityCheck: await tried(() => m.RunRealityCheck({ equity_curve: [] })),
      }
    })
    const noStore = { error: 'market database not initialized' }
    const noLabStore = { error: 'local market store unavailable in this build' }
    const want = {
      LocalReady: true,
      SubmitBatchBacktest: noStore,
      SubmitLinearBacktest: noStore,
      SubmitVisualBacktest: noStore,
      SubmitScreening: noStore,
      SubmitParamLabScan: noLabStore,
      SubmitParamLabWFO: noLabStore,
      GetBatchBacktestJob: { error: 'job no-such-job not found' },
      CancelParamLabJob: { error: 'job no-such-job not found' },
      RunRealityCheck: { result: {} },
    }
    if (JSON.stringify(answers) !== JSON.stringify(want)) {
      throw new Error(`typed bound methods answered ${JSON.stringify(answers, null, 1)}`)
    }
    console.log('e2e bridge: every local job submit through the typed methods answers the missing store')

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
    const second = start(bin, ['--bridge', 'lanquant://strategy/42'], programEnv(join(work, 'config-bridge')))
    const handed = await within(20000, second.done, 'second start')
    if (handed.code !== 0) throw new Error(`second start ended with ${JSON.stringify(handed)}\n${second.err}`)
    const event = await within(20000, page.evaluate(() => window.__e2eEvent), 'deeplink event')
    if (event?.event !== 'deeplink' || event?.payload !== 'lanquant://strategy/42') {
      throw new Error(`page heard ${JSON.stringify(event)}`)
    }
    console.log('e2e bridge: a second start reached the page as a "deeplink" event')
  } finally {
    await context?.close()
    program.kill('SIGTERM')
    const ended = await within(20000, program.done, 'bridge stop')
    if (ended.code !== 0) throw new Error(`bridge ended with ${JSON.stringify(ended)}\n${program.err}`)
  }
}

async function testWindow(work) {
  mkdirSync(outDir, { recursive: true })
  const shot = join(outDir, 'lanquant-window.png')
  rmSync(shot, { force: true })
  const program = start('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', bin, `--screenshot=${shot}`],
    programEnv(join(work, 'config-window')))
  const ended = await within(120000, program.done, 'desktop window')
  if (ended.code !== 0) throw new Error(`window run ended with ${JSON.stringify(ended)}\n${program.out}\n${program.err}`)
  if (!program.out.includes(`shows ${VERSION}`)) throw new Error(`window did not show the version:\n${program.out}`)
  if (statSync(shot).size < 1000) throw new Error(`screenshot ${shot} is too small`)
  console.log(`e2e window: ${program.out.trim()}`)
}

const work = mkdtempSync(join(tmpdir(), 'lanquant-e2e-'))
try {
  await testBridge(work)
  await testWindow(work)
  console.log('e2e: passed')
} catch (err) {
  console.error(`e2e: FAILED: ${err.stack ?? err}`)
  process.exitCode = 1
} finally {
  rmSync(work, { recursive: true, force: true })
}
