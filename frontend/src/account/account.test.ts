import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { authToken, setAuthToken } from '../api/token'
import { createAccount, type AccountDeps } from './account'
import { balanceOf, creditText } from './replies'
import { cloudStrategyDocument, cloudStrategyItems } from './website'

const NOW = 1_800_000_000

function deps(over: Partial<AccountDeps['api']> = {}) {
  const handed: string[] = []
  const d: AccountDeps & { handed: string[]; fetched: number } = {
    handed,
    fetched: 0,
    api: {
      desktopSession: vi.fn(async () => ({ data: { session_token: 'tok-1', expires_at: NOW + 3600, user: { wp_user_id: 7 } } })),
      me: vi.fn(async () => ({ data: { user: { wp_user_id: 7 } } })),
      coins: vi.fn(async () => ({ data: { quota: 12500 } })),
      ...over,
    },
    setSession: async (t) => void handed.push(t),
    getConfig: async () => ({ ai_api_key: '', ai_api_key_session: '' }),
    fetchAIKey: async () => void d.fetched++,
    now: () => NOW,
  }
  return d
}

const record = (r: object) => localStorage.setItem('sw_session', JSON.stringify(r))
const stored = () => JSON.parse(localStorage.getItem('sw_session') ?? 'null')

describe('account store', () => {
  beforeEach(() => setAuthToken(''))
  afterEach(() => localStorage.clear())

  it('restores a live session and hands its token over; removes an expired one', async () => {
    record({ sessionToken: 'tok-9', expiresAt: NOW + 60, user: { wp_user_id: 7 }, coins: { coins: 3, unlimited: false, unit: 5000 }, coinsUserId: 7 })
    const d = deps()
    const a = createAccount(d)
    await a.settled()
    expect(a.isLoggedIn.value).toBe(true)
    expect(a.coinBalance.value).toBe(3)
    expect(authToken()).toBe('tok-9')
    expect(d.handed).toEqual(['tok-9'])

    for (const expiresAt of [NOW, undefined]) {
      record({ sessionToken: 'tok-9', expiresAt, user: { wp_user_id: 7 } })
      setAuthToken('')
      const e = deps()
      const b = createAccount(e)
      await b.settled()
      expect(b.isLoggedIn.value).toBe(false)
      expect(localStorage.getItem('sw_session')).toBeNull()
      expect(authToken()).toBe('')
      expect(e.handed).toEqual([''])
    }
  })

  it('keeps a stored balance only for the user it belongs to', async () => {
    record({ sessionToken: 't', expiresAt: NOW + 60, user: { wp_user_id: 8 }, coins: { coins: 3, unlimited: false, unit: 5000 }, coinsUserId: 7 })
    expect(createAccount(deps()).coinBalance.value).toBeNull()
  })

  it('logs in: token to the engine, the AI token forced, the balance from quota', async () => {
    const d = deps()
    const a = createAccount(d)
    await a.login('st', 'ver')
    expect(d.api.desktopSession).toHaveBeenCalledWith('st', 'ver')
    expect(d.handed).toEqual(['', 'tok-1'])
    expect(d.fetched).toBe(1)
    expect(a.coinBalance.value).toBe(2.5)
    expect(stored()).toMatchObject({ sessionToken: 'tok-1', expiresAt: NOW + 3600, coins: { coins: 2.5 }, coinsUserId: '7' })
  })

  it('forgets the balance when another user logs in or the refresh shows another user', async () => {
    record({ sessionToken: 't', expiresAt: NOW + 60, user: { wp_user_id: 7 }, coins: { coins: 3, unlimited: false, unit: 5000 }, coinsUserId: 7 })
    const d = deps({ me: vi.fn(async () => ({ wp_user_id: 9, unionid: 'u9' })), coins: vi.fn(async () => ({})) })
    const a = createAccount(d)
    await a.settled()
    expect(a.coinBalance.value).toBe(3)
    // me names user 9 and carries no balance: the balance of user 7 is gone, the refresh fails
    await expect(a.refreshCoins()).rejects.toThrow('coins')
    expect(a.state.user).toMatchObject({ wp_user_id: 9, unionid: 'u9' })
    expect(a.coinBalance.value).toBeNull()
  })

  it('logs out quietly when the refresh finds the session expired, not on other failures', async () => {
    record({ sessionToken: 't', expiresAt: NOW + 60, user: { wp_user_id: 7 } })
    const flaky = deps({ me: vi.fn(async () => Promise.reject(new Error('network down'))) })
    const a = createAccount(flaky)
    await a.refreshAccount()
    expect(a.isLoggedIn.value).toBe(true)
    for (const text of ['HTTP 401', '登录已过期', 'Session expired', 'LOGIN required']) {
      record({ sessionToken: 't', expiresAt: NOW + 60, user: { wp_user_id: 7 } })
      const d = deps({ me: vi.fn(async () => Promise.reject(new Error(text))) })
      const b = createAccount(d)
      await b.refreshAccount()
      expect(b.isLoggedIn.value, text).toBe(false)
      expect(localStorage.getItem('sw_session')).toBeNull()
      expect(d.handed.at(-1)).toBe('')
    }
  })

  it('runs a logout asked for during a login after it, so the engine ends without a token', async () => {
    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    const d = deps({
      desktopSession: vi.fn(async () => {
        await gate
        return { session_token: 'tok-1', expires_at: NOW + 3600, user: { wp_user_id: 7 } }
      }),
    })
    const a = createAccount(d)
    const login = a.login('st', 'ver')
    const logout = a.logout()
    release()
    await Promise.all([login, logout])
    expect(d.handed.at(-1)).toBe('')
    expect(a.isLoggedIn.value).toBe(false)
    expect(authToken()).toBe('')
  })
})

describe('balance replies and the credit text', () => {
  it.each([
    [{ data: { quota: 12500 } }, 2.5, '2.5'],
    [{ coins: { coins: 7 } }, 7, '7'],
    [{ data: { unlimited: true } }, Infinity, '∞'],
    [{ coins: 'x' }, 0, '0'],
    [{ coins: 1.23456 }, 1.23456, '1.23'],
    [{ coins: 2.0000000001 }, 2.0000000001, '2'],
  ])('%j', (reply, balance, text) => {
    const b = balanceOf(reply)!
    expect(b.unlimited ? Infinity : b.coins).toBe(balance)
    expect(creditText(b.unlimited ? Infinity : b.coins)).toBe(text)
  })

  it('reads no balance from a reply without coins or quota', () => {
    expect(balanceOf({ data: { user: {} } })).toBeNull()
    expect(creditText(null)).toBe('—')
  })
})

describe('cloud strategy replies', () => {
  it('finds the list and each id', () => {
    expect(cloudStrategyItems({ data: [{ strategy_id: 3 }] })).toEqual([{ strategy_id: 3, id: 3 }])
    expect(cloudStrategyItems([{ strategyId: 'a' }])).toEqual([{ strategyId: 'a', id: 'a' }])
    expect(cloudStrategyItems({ strategies: [{ id: 1 }] })).toEqual([{ id: 1 }])
    expect(cloudStrategyItems({ data: {} })).toEqual([])
  })

  it('reads the document from sdl, else sdl_json', () => {
    expect(cloudStrategyDocument({ sdl: { a: 1 }, sdl_json: '{"b":2}' })).toEqual({ a: 1 })
    expect(cloudStrategyDocument({ sdl_json: '{"b":2}' })).toEqual({ b: 2 })
    expect(cloudStrategyDocument({ sdl_json: '{oops' })).toBeNull()
    expect(cloudStrategyDocument({ sdl_json: '[1]' })).toBeNull()
  })
})
