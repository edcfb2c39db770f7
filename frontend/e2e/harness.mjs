// The end-to-end harness every view's test uses: the program in bridge mode on a temporary
// configuration folder, headless Chromium through playwright-core, browser storage set before
// the page loads, and screenshots checked for content.
//
// LANQUANT_BIN names the program; E2E_OUT_DIR receives the screenshots (default build/e2e).
import { spawn } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { colourStats, decodePNG } from './png.mjs'

const here = dirname(fileURLToPath(import.meta.url))
export const outDir = resolve(process.env.E2E_OUT_DIR ?? join(here, '..', '..', 'build', 'e2e'))

export function programPath() {
  const bin = process.env.LANQUANT_BIN
  if (!bin) throw new Error('set LANQUANT_BIN to the lanquant program')
  return bin
}

export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
]

// The program's environment on its own configuration folder. GTK and its libraries keep
// memory to the end on purpose; the leak report would drown the result.
export const programEnv = (configHome, extra = {}) => ({
  ...process.env,
  XDG_CONFIG_HOME: configHome,
  ASAN_OPTIONS: 'detect_leaks=0',
  ...extra,
})

export function start(cmd, args, env) {
  const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] })
  child.out = ''
  child.err = ''
  child.stdout.on('data', (d) => (child.out += d))
  child.stderr.on('data', (d) => (child.err += d))
  child.done = new Promise((res) => child.on('exit', (code, signal) => res({ code, signal })))
  return child
}

export function within(ms, promise, what) {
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

// Starts the program in bridge mode on <work>/config-<name>; env adds variables (the test
// switches LANQUANT_TEST_*); port keeps the address of an earlier run, so that the page's
// browser storage survives a restart. stop() ends it and fails when it did not end cleanly.
export async function startBridge(work, name, env = {}, port = 0) {
  const flag = port ? `--bridge=${port}` : '--bridge'
  const program = start(programPath(), [flag], programEnv(join(work, `config-${name}`), env))
  const address = await within(60000, bridgeAddress(program), 'bridge start')
  return {
    program,
    address,
    origin: new URL(address).origin,
    async stop() {
      program.kill('SIGTERM')
      const ended = await within(20000, program.done, 'bridge stop')
      if (ended.code !== 0) throw new Error(`bridge ended with ${JSON.stringify(ended)}\n${program.err}`)
    },
  }
}

// `options` adds context options of playwright (a time zone, say).
export function launchBrowser(profileDir, options = {}) {
  return chromium.launchPersistentContext(profileDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 1280, height: 820 },
    ...options,
  })
}

// Opens the program's address in a new page with local storage set before any script of the
// page runs (on every load of that origin).
export async function openApp(context, address, storage = {}) {
  const page = await context.newPage()
  page.on('console', (m) => m.type() === 'error' && console.error(`page: ${m.text()}`))
  page.on('pageerror', (e) => console.error(`page error: ${e.message}`))
  if (Object.keys(storage).length) {
    await page.addInitScript((entries) => {
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v)
    }, storage)
  }
  await page.goto(address)
  return page
}

// Keeps a screenshot of the page as <outDir>/<name>.png after checking its content: every
// text of `texts` shown on the page, the picture not one flat colour, and every element of
// `charts` drawing more than a background. Running transitions (a dialog fading in, the
// colours after a theme switch) are finished first, so the picture shows the settled page.
export async function checkedScreenshot(page, name, { texts = [], charts = [] } = {}) {
  for (const text of texts) {
    await page.getByText(text, { exact: false }).first().waitFor({ state: 'visible', timeout: 15000 })
  }
  mkdirSync(outDir, { recursive: true })
  const file = join(outDir, `${name}.png`)
  const png = await page.screenshot({ fullPage: true, animations: 'disabled' })
  writeFileSync(file, png)
  const whole = colourStats(decodePNG(png))
  if (whole.colours < 8) throw new Error(`${file}: the page is blank (${whole.colours} colours)`)
  for (const selector of charts) {
    const shot = colourStats(decodePNG(await page.locator(selector).first().screenshot({ animations: 'disabled' })))
    if (shot.colours < 4 || shot.dominantShare > 0.995) {
      throw new Error(`${file}: ${selector} draws nothing (${shot.colours} colours, ${(shot.dominantShare * 100).toFixed(1)}% one colour)`)
    }
  }
  return file
}

// Answers the page's requests to an address built into the web application that no setting
// reaches (the strategy market, the login script, the exchange's ping) from a fake: same path
// and query, on the fake's origin.
export async function forwardOrigin(page, builtInOrigin, fakeUrl) {
  await page.route(`${builtInOrigin}/**`, async (route) => {
    const u = new URL(route.request().url())
    const response = await route.fetch({ url: `${fakeUrl}${u.pathname}${u.search}` })
    await route.fulfill({ response })
  })
}

// Fails with both sides shown when two JSON-able values differ.
export function expectEqual(got, want, what) {
  if (JSON.stringify(got) !== JSON.stringify(want)) throw new Error(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`)
}

// The stored login of the test user, as the web application keeps it under "sw_session".
export const signedInSession = (token) =>
  JSON.stringify({
    sessionToken: token,
    expiresAt: Math.floor(Date.now() / 1000) + 86400,
    user: { wp_user_id: 7, unionid: 'union-7', nickname: '测试用户' },
    coins: null,
    coinsUserId: null,
  })
