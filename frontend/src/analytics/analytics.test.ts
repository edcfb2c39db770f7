import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { webcrypto } from 'node:crypto'
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import type { IngestedEvent } from './client'
import { accountDistinctId, coinBucket, fnv1a32 } from './identity'
import { analytics, createAnalytics } from '.'

// A fake ingestion endpoint on 127.0.0.1 that keeps what it receives.
let server: Server
let ingestUrl = ''
const received: IngestedEvent[] = []

beforeAll(async () => {
  server = createServer((req, res) => {
    let body = ''
    req.on('data', (d) => (body += d))
    req.on('end', () => {
      received.push(JSON.parse(body))
      res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"status":1}')
    })
  })
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r))
  ingestUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}/i/v0/e/`
})
afterAll(() => new Promise((r) => server.close(r)))
afterEach(() => {
  received.length = 0
  localStorage.clear()
  location.hash = ''
})

const make = (over: Partial<{ ingestUrl: string; projectKey: string }> = {}) =>
  createAnalytics({ ingestUrl, projectKey: 'phc_test', channel: 'website', marketMode: 'all', ...over })

// Posts are not awaited by the callers; wait until the endpoint has n events.
async function events(n: number) {
  await vi.waitFor(() => expect(received.length).toBeGreaterThanOrEqual(n), { timeout: 3000 })
  await new Promise((r) => setTimeout(r, 50)) // and no more arrive
  return received.map((e) => e.event)
}

describe('analytics', () => {
  it('with the opt-out stored at start records nothing; switching on starts it with "app_open"', async () => {
    localStorage.setItem('sw_telemetry_opt_out', '1')
    localStorage.setItem('lang', 'en')
    location.hash = '#/backtest?mode=batch'
    const a = make()
    a.initAnalytics()
    a.capture('page_view')
    expect(a.telemetryEnabled()).toBe(false)
    await new Promise((r) => setTimeout(r, 100))
    expect(received).toEqual([])

    a.setTelemetryEnabled(true)
    expect(localStorage.getItem('sw_telemetry_opt_out')).toBeNull()
    expect(await events(1)).toEqual(['app_open'])
    expect(received[0].api_key).toBe('phc_test')
    expect(received[0].properties).toMatchObject({ channel: 'website', market_mode: 'all', locale: 'en', path: '/backtest' })

    a.setTelemetryEnabled(false)
    expect(localStorage.getItem('sw_telemetry_opt_out')).toBe('1')
    a.capture('page_view')
    a.setTelemetryEnabled(true)
    a.captureOnce('signal_received', { count_bucket: '1-9' })
    a.captureOnce('signal_received', { count_bucket: '1-9' })
    expect(await events(3)).toEqual(['app_open', 'telemetry_changed', 'signal_received'])
    expect(received[1].properties).toMatchObject({ enabled: true })
  })

  it('forgets the once-only keys when reporting is switched off', async () => {
    const a = make()
    a.initAnalytics()
    a.captureOnce('signal_opened', {}, 'k')
    a.setTelemetryEnabled(false)
    a.setTelemetryEnabled(true)
    a.captureOnce('signal_opened', {}, 'k')
    a.captureOnce('signal_opened', {}, 'k')
    expect(await events(4)).toEqual(['app_open', 'signal_opened', 'telemetry_changed', 'signal_opened'])
  })

  it('sends nothing without both an ingestion address and a project key, as this build ships', async () => {
    for (const a of [make({ projectKey: '' }), make({ ingestUrl: '' }), analytics]) {
      a.initAnalytics()
      a.capture('page_view')
      a.setTelemetryEnabled(true)
      await a.identifyAccount({ wp_user_id: 7 }, 3)
    }
    expect(analytics.superProperties()).toMatchObject({ channel: 'website' })
    await new Promise((r) => setTimeout(r, 100))
    expect(received).toEqual([])
  })

  it('identifies an account once per run by the hash of its id, and forgets it on reset', async () => {
    const a = make()
    a.initAnalytics()
    await a.identifyAccount({ wp_user_id: 1024, unionid: 'u' }, 49.5)
    await a.identifyAccount({ wp_user_id: 1024 }, 49.5)
    a.capture('login_success')
    expect(await events(3)).toEqual(['app_open', '$identify', 'login_success'])
    const id = await accountDistinctId('1024')
    expect(received[2].distinct_id).toBe(id)
    expect(received[2].properties.coin_bucket).toBe('10-49')
    expect(JSON.stringify(received)).not.toContain('"1024"')

    a.resetIdentity()
    a.capture('logout')
    await events(4)
    expect(received[3].distinct_id).not.toBe(id)
    expect(received[3].properties.coin_bucket).toBe('unknown')
    // The id is the union id when there is no website user id; no id, no identity.
    await a.identifyAccount({ unionid: 'o6_bmjr' }, Infinity)
    await a.identifyAccount({}, 1)
    await events(5)
    expect(received[4].event).toBe('$identify')
    expect(received[4].distinct_id).toBe(await accountDistinctId('o6_bmjr'))
    expect(received[4].properties.coin_bucket).toBe('unlimited')
  })
})

describe('usage identity', () => {
  it('is the first 32 hex digits of SHA-256("lq:" + id), else its FNV-1a', async () => {
    // Python: hashlib.sha256(b'lq:1024').hexdigest()[:32]; FNV-1a 32 of the same bytes.
    expect(await accountDistinctId('1024', webcrypto.subtle as SubtleCrypto)).toBe('17d9d9ebdcab048636472c7c1084c65c')
    expect(await accountDistinctId('1024', null)).toBe('6c27ddd3')
    expect(fnv1a32('lq:o6_bmjrPTlm6_2sgVt7hMZOPfL2M')).toBe('5a27a29f')
  })

  it.each([
    [Infinity, 'unlimited'],
    [undefined, 'unknown'],
    ['12', 'unknown'],
    [NaN, 'unknown'],
    [-3, '0'],
    [0, '0'],
    [0.5, '1-9'],
    [9.99, '1-9'],
    [10, '10-49'],
    [49.5, '10-49'],
    [50, '50-99'],
    [99.9, '50-99'],
    [100, '100+'],
  ])('puts a balance of %s in bucket %s', (balance, want) => {
    expect(coinBucket(balance)).toBe(want)
  })
})
