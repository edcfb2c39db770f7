import { afterEach, describe, expect, it, vi } from 'vitest'
import { challengeOf, createLoginFlow, isTrustedOrigin, newLoginState, newVerifier, type LoginFlowDeps } from './loginAttempt'

const SITE = 'https://www.lanquant.example'

describe('trust of the login window message', () => {
  it.each([
    ['https://www.lanquant.example', true],
    ['https://lanquant.example', true],
    ['https://auth.lanquant.example', true],
    ['https://WWW.LANQUANT.EXAMPLE', true],
    ['https://evillanquant.example', false],
    ['https://lanquant.example.evil.test', false],
    ['http://www.lanquant.example', false], // not https
    ['https://other.test', false],
    ['null', false],
    ['', false],
    [undefined, false],
  ])('%s → %s', (origin, trusted) => {
    expect(isTrustedOrigin(origin, SITE, 'lanquant.example')).toBe(trusted)
  })

  it('accepts plain http only for a website on this machine', () => {
    expect(isTrustedOrigin('http://127.0.0.1:8123', 'http://127.0.0.1:8123', 'lanquant.example')).toBe(true)
    expect(isTrustedOrigin('http://localhost:9', 'http://localhost:9', 'lanquant.example')).toBe(true)
    expect(isTrustedOrigin('http://10.0.0.2:8123', 'http://10.0.0.2:8123', 'lanquant.example')).toBe(false)
  })
})

describe('login values', () => {
  it('makes a fresh state and a 32-byte verifier whose challenge is its SHA-256 in hex', async () => {
    const s1 = newLoginState(1_700_000_000_000)
    expect(s1).toMatch(/^[0-9a-z]+$/)
    expect(s1.endsWith((1_700_000_000_000).toString(36))).toBe(true)
    expect(newLoginState()).not.toBe(newLoginState())
    const v = newVerifier()
    expect(v).toMatch(/^[A-Za-z0-9_-]{43}$/)
    // SHA-256("abc"), from the standard's test vector
    expect(await challengeOf('abc')).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad')
  })
})

function flowDeps() {
  const rendered: string[] = []
  const resolvers: ((v: Record<string, unknown>) => void)[] = []
  const intervals: (() => void)[] = []
  const d: LoginFlowDeps = {
    desktopLogin: () => new Promise((r) => resolvers.push(r)),
    renderQr: async (_id, p) => void rendered.push(p.scene_id),
    poll: vi.fn(async () => ({ status: 'ok' })),
    login: vi.fn(async () => ({})),
    openURL: vi.fn(),
    findElement: () => ({ innerHTML: '' }),
    setInterval: (fn) => intervals.push(fn),
    clearInterval: vi.fn(),
    wait: async () => undefined,
  }
  return { d, rendered, resolvers, intervals }
}

const flush = () => new Promise((r) => setTimeout(r, 0))

describe('login attempt', () => {
  afterEach(() => sessionStorage.clear())

  it('shows only the second QR of two logins in a row', async () => {
    const { d, rendered, resolvers } = flowDeps()
    const flow = createLoginFlow('qr', d, () => undefined)
    const first = flow.start()
    await vi.waitFor(() => expect(resolvers).toHaveLength(1))
    const second = flow.start()
    await vi.waitFor(() => expect(resolvers).toHaveLength(2))
    resolvers[1]({ appid: 'a', redirect_uri: 'r', scene_id: 'second', qrconnect_url: 'q' })
    resolvers[0]({ appid: 'a', redirect_uri: 'r', scene_id: 'first', qrconnect_url: 'q' })
    await Promise.all([first, second])
    expect(rendered).toEqual(['second'])
    expect(flow.view.qrShown).toBe(true)
  })

  it('completes on a trusted message with the stored state, and ignores the rest', async () => {
    const { d } = flowDeps()
    const done = vi.fn()
    const flow = createLoginFlow('qr', d, done)
    void flow.start()
    await flush()
    const state = sessionStorage.getItem('sw_auth_state')!
    const verifier = sessionStorage.getItem('sw_auth_verifier')!
    flow.onMessage({ origin: 'https://evil.example', data: { type: 'lq-wechat-auth', state } })
    flow.onMessage({ data: { type: 'lq-wechat-auth', state } })
    flow.onMessage({ origin: 'https://www.lanquant.example', data: { type: 'lq-wechat-auth', state: 'other' } })
    flow.onMessage({ origin: 'https://www.lanquant.example', data: { type: 'other', state } })
    await flush()
    expect(d.login).not.toHaveBeenCalled()
    flow.onMessage({ origin: 'https://www.lanquant.example', data: { type: 'lq-wechat-auth', state } })
    await flush()
    expect(d.login).toHaveBeenCalledWith(state, verifier)
    expect(done).toHaveBeenCalledTimes(1)
    expect(sessionStorage.getItem('sw_auth_verifier')).toBeNull()
  })

  it('completes through the poll and shows the failure of the session request', async () => {
    const { d, intervals } = flowDeps()
    d.login = vi.fn(async () => Promise.reject(new Error('login not confirmed')))
    const flow = createLoginFlow('qr', d, () => undefined)
    void flow.start()
    await flush()
    intervals[0]()
    await flush()
    await flush()
    expect(d.login).toHaveBeenCalledTimes(1)
    expect(flow.view.error).toBe('login not confirmed')
    expect(sessionStorage.getItem('sw_auth_verifier')).not.toBeNull()
  })
})
