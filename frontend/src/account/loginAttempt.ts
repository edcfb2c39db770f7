// One WeChat login attempt of the login dialog: its state, verifier and challenge, the poll of
// the website, WeChat's QR drawn into the dialog, and the trust check of the window message
// that may complete it. Only the newest attempt's answers count.
import { reactive } from 'vue'
import { analytics, AnalyticsEvent } from '../analytics'
import { readStorage, removeStorage, StorageKeys, writeStorage } from '../storage/keys'
import { MAKER_DOMAIN, siteBaseUrl, websiteApi } from './website'
import { isObject, type Json } from '../json'

export const POLL_INTERVAL_MS = 1500
const QR_AREA_TRIES = 12
const QR_AREA_WAIT_MS = 40

const toBase64Url = (bytes: Uint8Array) =>
  btoa(String.fromCharCode(...bytes))
    .replace(/\+/g, '-')
    .replace(/\//g, '_')
    .replace(/=+$/, '')

// The state names the login at the website; both it and the verifier guard the login, so they
// come from the cryptographic random source.
export function newLoginState(now: number = Date.now()): string {
  const bytes = crypto.getRandomValues(new Uint8Array(10))
  const digits = Array.from(bytes, (b) => (b % 36).toString(36)).join('')
  return digits + now.toString(36)
}

export function newVerifier(): string {
  return toBase64Url(crypto.getRandomValues(new Uint8Array(32)))
}

export async function challengeOf(verifier: string): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier)))
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('')
}

const isLoopback = (host: string) => host === '127.0.0.1' || host === '[::1]' || host === 'localhost'

// A message origin is trusted when it is https (http only on this machine) and its host is the
// website's host, the maker's domain or a host under that domain.
export function isTrustedOrigin(origin: string | null | undefined, siteBase: string, makerDomain: string = MAKER_DOMAIN): boolean {
  if (!origin) return false
  let u: URL
  try {
    u = new URL(origin)
  } catch {
    return false
  }
  const host = u.hostname.toLowerCase()
  if (!(u.protocol === 'https:' || (u.protocol === 'http:' && isLoopback(host)))) return false
  let siteHost = ''
  try {
    siteHost = new URL(siteBase).hostname.toLowerCase()
  } catch {
    // no website host to compare with
  }
  const domain = makerDomain.toLowerCase()
  return (siteHost !== '' && host === siteHost) || host === domain || host.endsWith(`.${domain}`)
}

// The login parameters desktop-login answers.
export interface LoginParams {
  appid: string
  redirect_uri: string
  scene_id: string
  qrconnect_url: string
}

export interface LoginFlowDeps {
  desktopLogin(state: string, challenge: string): Promise<Json>
  // Draws WeChat's QR into the element with the given id.
  renderQr(elementId: string, params: LoginParams): Promise<void>
  poll(state: string): Promise<unknown>
  login(state: string, verifier: string): Promise<unknown>
  openURL(url: string): void
  findElement(id: string): unknown
  setInterval(fn: () => void, ms: number): unknown
  clearInterval(handle: unknown): void
  wait(ms: number): Promise<void>
}

const asText = (v: unknown) => (typeof v === 'string' ? v : v == null ? '' : String(v))

export function createLoginFlow(qrElementId: string, deps: LoginFlowDeps, onLoggedIn: () => void) {
  const view = reactive({ qrShown: false, loading: false, error: '', completing: false })
  let attempt = 0
  let pollHandle: unknown = null
  let params: LoginParams | null = null

  function stopPoll(): void {
    if (pollHandle != null) deps.clearInterval(pollHandle)
    pollHandle = null
  }

  function clearQr(): void {
    view.qrShown = false
    const el = deps.findElement(qrElementId) as { innerHTML?: string } | null
    if (el && 'innerHTML' in el) el.innerHTML = ''
  }

  // Ends the attempt: closing the dialog or becoming logged in.
  function stop(): void {
    attempt++
    stopPoll()
    clearQr()
    params = null
    view.loading = false
  }

  async function start(): Promise<void> {
    const mine = ++attempt
    stopPoll()
    clearQr()
    view.error = ''
    view.loading = true
    params = null
    const state = newLoginState()
    const verifier = newVerifier()
    writeStorage(StorageKeys.authState, state, 'session')
    writeStorage(StorageKeys.authVerifier, verifier, 'session')
    analytics.capture(AnalyticsEvent.LoginStart)
    pollHandle = deps.setInterval(() => {
      deps.poll(state).then(
        (reply) => {
          if (mine === attempt && isObject(reply) && reply.status === 'ok') void complete(state)
        },
        () => undefined,
      )
    }, POLL_INTERVAL_MS)
    try {
      const challenge = await challengeOf(verifier)
      const reply = await deps.desktopLogin(state, challenge)
      if (mine !== attempt) return
      const d = isObject(reply.data) && 'appid' in reply.data ? (reply.data as Json) : reply
      const p: LoginParams = {
        appid: asText(d.appid),
        redirect_uri: asText(d.redirect_uri),
        scene_id: asText(d.scene_id),
        qrconnect_url: asText(d.qrconnect_url),
      }
      params = p
      for (let i = 0; i < QR_AREA_TRIES && !deps.findElement(qrElementId); i++) await deps.wait(QR_AREA_WAIT_MS)
      if (mine !== attempt) return
      await deps.renderQr(qrElementId, p)
      if (mine !== attempt) return
      view.qrShown = true
    } catch (err) {
      if (mine !== attempt) return
      view.error = (err as Error)?.message || '登录失败，请重试'
    } finally {
      if (mine === attempt) view.loading = false
    }
  }

  // Completes the login with the stored state and verifier; a given state must be the stored
  // one. One completion at a time.
  async function complete(givenState?: string): Promise<void> {
    const verifier = readStorage(StorageKeys.authVerifier, 'session')
    const stored = readStorage(StorageKeys.authState, 'session') ?? ''
    if (!verifier) return
    if (givenState && givenState !== stored) return
    if (view.completing) return
    view.completing = true
    stopPoll()
    try {
      await deps.login(stored, verifier)
      removeStorage(StorageKeys.authState, 'session')
      removeStorage(StorageKeys.authVerifier, 'session')
      stop()
      onLoggedIn()
    } catch (err) {
      view.error = (err as Error)?.message || '登录失败，请重试'
      analytics.capture(AnalyticsEvent.LoginFail)
    } finally {
      view.completing = false
    }
  }

  // The window message of WeChat's page, when it comes from the website or the maker.
  function onMessage(ev: { origin?: string; data?: unknown }): void {
    const data = ev.data
    if (!isObject(data) || data.type !== 'lq-wechat-auth') return
    if (!isTrustedOrigin(ev.origin, siteBaseUrl())) return
    void complete(typeof data.state === 'string' ? data.state : undefined)
  }

  async function openInBrowser(): Promise<void> {
    if (!params) await start()
    if (params?.qrconnect_url) deps.openURL(params.qrconnect_url)
  }

  return { view, start, stop, complete, onMessage, openInBrowser }
}

export type LoginFlow = ReturnType<typeof createLoginFlow>

// The website's poll of a login.
export async function pollLogin(state: string): Promise<unknown> {
  const res = await fetch(`${siteBaseUrl()}/wechat-desktop-login?poll=1&state=${encodeURIComponent(state)}`, {
    cache: 'no-store',
  })
  return res.json()
}

