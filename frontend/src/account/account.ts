// The account store: the session of the maker's website, its user and credit balance, kept in
// browser storage "sw_session" and handed to the engine with SetAccountSession. The login, the
// refresh, the logout and the first hand-over run one after another as whole operations, so
// a logout during a login cannot leave the engine holding a token.
import { computed, reactive } from 'vue'
import { analytics, AnalyticsEvent } from '../analytics'
import { setAuthToken } from '../api/token'
import { FetchAIKey, GetConfig, SetAccountSession } from '../bridge/methods'
import { readStorage, removeStorage, StorageKeys, writeStorage } from '../storage/keys'
import { balanceOf, isSessionExpiredError, sessionPart, type Balance } from './replies'
import { websiteApi } from './website'
import { isObject, type Json } from '../json'

export interface AccountUser {
  wp_user_id?: string | number | null
  unionid?: string | null
  [key: string]: unknown
}

export interface AccountState {
  sessionToken: string
  expiresAt: number
  user: AccountUser | null
  coins: Balance | null
}

// What the store needs from outside; tests hand in fakes.
export interface AccountDeps {
  api: Pick<typeof websiteApi, 'desktopSession' | 'me' | 'coins'>
  setSession(token: string): Promise<unknown>
  getConfig(): Promise<{ ai_api_key?: string; ai_api_key_session?: string }>
  fetchAIKey(): Promise<unknown>
  now(): number // Unix seconds
}

const defaultDeps = (): AccountDeps => ({
  api: websiteApi,
  setSession: (token) => SetAccountSession(token),
  getConfig: () => GetConfig(),
  fetchAIKey: () => FetchAIKey(),
  now: () => Math.floor(Date.now() / 1000),
})

const userId = (u: AccountUser | null | undefined): string | null =>
  u?.wp_user_id == null || u.wp_user_id === '' ? null : String(u.wp_user_id)

export function createAccount(deps: AccountDeps = defaultDeps()) {
  const state = reactive<AccountState>({ sessionToken: '', expiresAt: 0, user: null, coins: null })
  let coinsUserId: string | null = null

  const isLoggedIn = computed(() => state.sessionToken !== '' && state.expiresAt > deps.now())
  const unlimitedCoins = computed(() => state.coins?.unlimited === true)
  const coinBalance = computed<number | null>(() =>
    state.coins == null ? null : state.coins.unlimited ? Infinity : state.coins.coins,
  )

  // One operation at a time, in the order asked for; a failed one does not stop the next.
  let queue: Promise<unknown> = Promise.resolve()
  function serial<T>(op: () => Promise<T>): Promise<T> {
    const run = queue.then(op, op)
    queue = run.catch(() => undefined)
    return run
  }

  const handOver = async (token: string) => {
    try {
      await deps.setSession(token)
    } catch {
      // the engine keeps what it had; its own calls report the missing session
    }
  }

  function persist(): void {
    writeStorage(
      StorageKeys.session,
      JSON.stringify({
        sessionToken: state.sessionToken,
        expiresAt: state.expiresAt,
        user: state.user,
        coins: state.coins,
        coinsUserId,
      }),
    )
  }

  const identify = () => void analytics.identifyAccount(state.user, coinBalance.value ?? undefined)

  function setCoins(b: Balance | null): void {
    state.coins = b
    coinsUserId = b ? userId(state.user) : null
  }

  // Applies a session reply; answers whether it carried a new token.
  function applySession(reply: unknown): boolean {
    const r = sessionPart(reply)
    let newToken = false
    if (typeof r.session_token === 'string' && r.session_token !== '') {
      newToken = r.session_token !== state.sessionToken
      state.sessionToken = r.session_token
      const exp = Number(r.expires_at)
      state.expiresAt = Number.isFinite(exp) ? exp : 0
      setAuthToken(state.sessionToken)
    }
    const before = userId(state.user)
    if (isObject(r.user)) {
      state.user = { ...(r.user as AccountUser) }
    } else if ('wp_user_id' in r) {
      state.user = { ...(state.user ?? {}), wp_user_id: r.wp_user_id as AccountUser['wp_user_id'] }
      if ('unionid' in r) state.user.unionid = r.unionid as string | null
    }
    if (userId(state.user) !== before) setCoins(null)
    persist()
    identify()
    return newToken
  }

  function clear(): void {
    state.sessionToken = ''
    state.expiresAt = 0
    state.user = null
    setCoins(null)
    setAuthToken('')
    analytics.resetIdentity()
    removeStorage(StorageKeys.session)
  }

  async function ensureAIToken(force: boolean): Promise<void> {
    try {
      if (!force) {
        const c = await deps.getConfig()
        if (c.ai_api_key && c.ai_api_key_session) return
      }
      await deps.fetchAIKey()
    } catch {
      // the assistant asks again when it needs the token
    }
  }

  async function refreshCoins(): Promise<Balance | null> {
    if (!isLoggedIn.value) return null
    let b = balanceOf(await deps.api.coins())
    if (!b) {
      const me = await deps.api.me()
      applySession(me)
      b = balanceOf(me)
      if (!b) throw new Error('coins')
    }
    setCoins(b)
    persist()
    identify()
    return b
  }

  function restore(): void {
    const raw = readStorage(StorageKeys.session)
    let rec: Json | null = null
    try {
      const parsed: unknown = raw ? JSON.parse(raw) : null
      rec = isObject(parsed) ? parsed : null
    } catch {
      rec = null
    }
    if (rec && typeof rec.sessionToken === 'string' && rec.sessionToken !== '') {
      const exp = Number(rec.expiresAt)
      if (rec.expiresAt == null || !Number.isFinite(exp) || exp <= deps.now()) {
        removeStorage(StorageKeys.session)
      } else {
        state.sessionToken = rec.sessionToken
        state.expiresAt = exp
        state.user = isObject(rec.user) ? (rec.user as AccountUser) : null
        const owner = rec.coinsUserId == null ? null : String(rec.coinsUserId)
        const current = userId(state.user)
        const b = isObject(rec.coins) ? (rec.coins as unknown as Balance) : null
        if (b && (owner == null || current == null || owner === current)) {
          state.coins = b
          coinsUserId = owner
        }
        setAuthToken(state.sessionToken)
        identify()
      }
    }
    void serial(() => handOver(state.sessionToken))
  }

  const login = (stateText: string, verifier: string) =>
    serial(async () => {
      setCoins(null)
      const reply = await deps.api.desktopSession(stateText, verifier)
      applySession(reply)
      const b = balanceOf(reply)
      if (b) {
        setCoins(b)
        persist()
      }
      analytics.capture(AnalyticsEvent.LoginSuccess)
      await handOver(state.sessionToken)
      await ensureAIToken(true)
      try {
        await refreshCoins()
      } catch {
        // the login stands; the dialog's refresh button tries again
      }
      return reply
    })

  const refreshAccount = () =>
    serial(async () => {
      if (!isLoggedIn.value) return
      try {
        await handOver(state.sessionToken)
        const me = await deps.api.me()
        if (applySession(me)) await handOver(state.sessionToken)
        await ensureAIToken(false)
        await refreshCoins()
      } catch (err) {
        if (isSessionExpiredError(String((err as Error)?.message ?? err))) {
          clear()
          await handOver('')
        }
      }
    })

  const logout = () =>
    serial(async () => {
      analytics.capture(AnalyticsEvent.Logout)
      clear()
      await handOver('')
    })

  restore()

  return {
    state,
    isLoggedIn,
    coinBalance,
    unlimitedCoins,
    login,
    refreshAccount,
    refreshCoins,
    logout,
    // Tests: the operations queued so far have ended.
    settled: () => queue,
  }
}

export type Account = ReturnType<typeof createAccount>

let account: Account | undefined

// The application's one account store, created (and restored) on first use.
export function useAccount(): Account {
  account ??= createAccount()
  return account
}
