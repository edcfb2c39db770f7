import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { analytics } from '../analytics'
import { ENGINE_SERVICE_URL, RETIRED_ENGINE_URLS } from '../settings/build'
import { engineApi, engineBaseUrl, engineRequest, engineRequestLimits } from './engine'
import { setAuthToken } from './token'

interface Sent {
  url: string
  method: string
  headers: Record<string, string>
  body: unknown
}

// A fetch that records each request and answers with the given status and body text.
function answer(status: number, body: string) {
  const sent: Sent[] = []
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    sent.push({
      url,
      method: String(init.method),
      headers: init.headers as Record<string, string>,
      body: init.body === undefined ? undefined : JSON.parse(String(init.body)),
    })
    return new Response(body, { status })
  })
  return sent
}

beforeEach(() => localStorage.setItem('engineURL', 'http://127.0.0.1:9'))
afterEach(() => {
  vi.unstubAllGlobals()
  vi.useRealTimers()
  localStorage.clear()
  setAuthToken('')
  engineRequestLimits.timeoutMs = 120_000
})

describe('engineRequest envelope', () => {
  it.each([
    ['code 0 yields its data', 200, '{"code":0,"message":"ok","data":{"job_id":"j1"}}', { job_id: 'j1' }],
    ['code 0 without data yields the body', 200, '{"code":0}', { code: 0 }],
    ['a body without code is the answer', 200, '{"symbols":[],"total":0}', { symbols: [], total: 0 }],
    ['an array is the answer', 200, '[1,2]', [1, 2]],
    ['a null code is no code', 200, '{"code":null,"x":1}', { code: null, x: 1 }],
    ['a code "0" is code 0', 200, '{"code":"0","data":5}', 5],
  ])('%s', async (_, status, body, want) => {
    answer(status, body)
    await expect(engineRequest('GET', '/x')).resolves.toEqual(want)
  })

  it.each([
    ['code 3 without message or error', 200, '{"code":3}', 'code 3'],
    ['a text code', 200, '{"code":"E42"}', 'code E42'],
    ['a non-zero code with its message', 200, '{"code":7,"message":"quota exceeded","error":"e"}', 'quota exceeded'],
    ['a non-zero code with its error', 200, '{"code":7,"error":"bad request"}', 'bad request'],
    ['502 with an empty object', 502, '{}', 'HTTP 502'],
    ['a failed status with its message', 400, '{"message":"bad sql","code":0}', 'bad sql'],
    ['a failed status with its error', 500, '{"error":"boom"}', 'boom'],
  ])('%s fails', async (_, status, body, want) => {
    answer(status, body)
    await expect(engineRequest('GET', '/x')).rejects.toThrow(new RegExp(`^${want}$`))
  })

  it('fails with the parsing error when the answer is not JSON', async () => {
    answer(200, '<html>gateway</html>')
    await expect(engineRequest('GET', '/x')).rejects.toThrow(SyntaxError)
  })

  it('sends JSON with the session token unless the caller gives its own authorisation', async () => {
    const sent = answer(200, '{}')
    await engineRequest('POST', '/a', { x: 1 })
    setAuthToken('tok-1')
    await engineRequest('GET', '/b', undefined, { 'X-Trace': '7' })
    await engineRequest('GET', '/c', undefined, { authorization: 'Bearer other' })
    expect(sent[0]).toEqual({ url: 'http://127.0.0.1:9/a', method: 'POST', headers: { 'Content-Type': 'application/json' }, body: { x: 1 } })
    expect(sent[1].headers).toEqual({ 'Content-Type': 'application/json', 'X-Trace': '7', Authorization: 'Bearer tok-1' })
    expect(sent[1].body).toBeUndefined()
    expect(sent[2].headers).toEqual({ 'Content-Type': 'application/json', authorization: 'Bearer other' })
  })

  it('ends a request that gets no answer after 120 s', async () => {
    vi.useFakeTimers()
    vi.stubGlobal('fetch', (_: string, init: RequestInit) =>
      new Promise((_, reject) => init.signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))),
    )
    const p = engineRequest('GET', '/api/v2/batch-backtest/j1')
    const seen = expect(p).rejects.toThrow('request timed out after 120 s')
    await vi.advanceTimersByTimeAsync(119_999)
    let settled = false
    p.catch(() => {}).finally(() => (settled = true))
    await Promise.resolve()
    expect(settled).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    await seen
  })
})

describe('engineBaseUrl', () => {
  it.each([
    ['a stored address loses its trailing slashes', 'http://127.0.0.1:8700//', 'http://127.0.0.1:8700'],
    ['an empty one means the built-in address', '', ENGINE_SERVICE_URL],
    ['a retired one means the built-in address', RETIRED_ENGINE_URLS[0], ENGINE_SERVICE_URL],
    ['a retired one with a slash too', `${RETIRED_ENGINE_URLS[1]}/`, ENGINE_SERVICE_URL],
  ])('%s', (_, stored, want) => {
    localStorage.setItem('engineURL', stored)
    expect(engineBaseUrl()).toBe(want)
  })

  it('is the built-in address when nothing is stored', () => {
    localStorage.clear()
    expect(engineBaseUrl()).toBe(ENGINE_SERVICE_URL)
    expect(ENGINE_SERVICE_URL).toMatch(/^https?:\/\//)
  })
})

describe('engineApi routes', () => {
  it('sends each operation to its route', async () => {
    const sent = answer(200, '{"code":0,"data":{}}')
    const calls: [() => Promise<unknown>, string, string][] = [
      [() => engineApi.health(), 'GET', '/api/v2/health'],
      [() => engineApi.syncStatus(), 'GET', '/api/v2/sync/status'],
      [() => engineApi.queryMarket({ db: 'main', sql: 'select 1', limit: 5 }), 'POST', '/api/v2/market/query'],
      [() => engineApi.indices(1), 'GET', '/api/v2/market/indices?market_id=1'],
      [() => engineApi.indices(1, ['000001.SH', '399001.SZ']), 'GET', '/api/v2/market/indices?market_id=1&codes=000001.SH,399001.SZ'],
      [() => engineApi.submitBatch({}), 'POST', '/api/v2/batch-backtest'],
      [() => engineApi.getBatch('b1'), 'GET', '/api/v2/batch-backtest/b1'],
      [() => engineApi.cancelBatch('b1'), 'DELETE', '/api/v2/batch-backtest/b1'],
      [() => engineApi.submitLinear({}), 'POST', '/api/v2/linear-backtest'],
      [() => engineApi.getLinear('l1'), 'GET', '/api/v2/linear-backtest/l1'],
      [() => engineApi.cancelLinear('l1'), 'DELETE', '/api/v2/linear-backtest/l1'],
      [() => engineApi.submitScreening({}), 'POST', '/api/v2/screening'],
      [() => engineApi.getScreening('s1'), 'GET', '/api/v2/screening/s1'],
      [() => engineApi.cancelScreening('s1'), 'DELETE', '/api/v2/screening/s1'],
      [() => engineApi.submitVisual({}), 'POST', '/api/v2/visual-backtest'],
      [() => engineApi.getVisual('v1'), 'GET', '/api/v2/visual-backtest/v1'],
      [() => engineApi.cancelVisual('v1'), 'DELETE', '/api/v2/visual-backtest/v1'],
      [() => engineApi.submitLimitUp({}), 'POST', '/api/v2/limit-up'],
      [() => engineApi.getLimitUp('u1'), 'GET', '/api/v2/limit-up/u1'],
      [() => engineApi.cancelLimitUp('u1'), 'DELETE', '/api/v2/limit-up/u1'],
      [() => engineApi.submitParamLabScan({}), 'POST', '/api/v2/param-lab/scan'],
      [() => engineApi.submitParamLabWFO({}), 'POST', '/api/v2/param-lab/wfo'],
      [() => engineApi.getParamLab('p1'), 'GET', '/api/v2/param-lab/p1'],
      [() => engineApi.cancelParamLab('p1'), 'DELETE', '/api/v2/param-lab/p1'],
      [() => engineApi.monitorScan({}), 'POST', '/api/v2/monitor-scan'],
      [() => engineApi.get('/api/v2/market/symbols?market_id=1'), 'GET', '/api/v2/market/symbols?market_id=1'],
      [() => engineApi.post('/any', { a: 1 }), 'POST', '/any'],
      [() => engineApi.del('/any/1'), 'DELETE', '/any/1'],
      // An id is one path segment.
      [() => engineApi.getBatch('../screening/x?y'), 'GET', '/api/v2/batch-backtest/..%2Fscreening%2Fx%3Fy'],
    ]
    for (const [call] of calls) await call()
    expect(sent.map((s) => [s.method, s.url.slice('http://127.0.0.1:9'.length)])).toEqual(calls.map(([, m, p]) => [m, p]))
  })

  it('records "backtest_run" with the kind for the four backtest submits only', async () => {
    answer(200, '{"code":0,"data":{"job_id":"j"}}')
    const capture = vi.spyOn(analytics, 'capture')
    await engineApi.submitBatch({})
    await engineApi.submitLinear({})
    await engineApi.submitVisual({})
    await engineApi.submitLimitUp({})
    await engineApi.submitScreening({})
    await engineApi.submitParamLabScan({})
    expect(capture.mock.calls).toEqual([
      ['backtest_run', { kind: 'batch' }],
      ['backtest_run', { kind: 'linear' }],
      ['backtest_run', { kind: 'visual' }],
      ['backtest_run', { kind: 'limit_up' }],
    ])
    capture.mockRestore()
  })
})
