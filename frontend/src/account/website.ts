// The client of the maker's website: one request function with the website's error rules and
// one operation per route the web application uses.
import { authToken } from '../api/token'
import { WEBSITE_URL } from '../settings/build'
import { readStorage, StorageKeys } from '../storage/keys'
import { isObject, type Json } from '../json'

const text = (v: unknown): string => (typeof v === 'string' ? v : v == null ? '' : String(v))

// Browser storage "websiteURL" without its trailing "/", else the built-in address. The page
// only reads the key.
export function siteBaseUrl(): string {
  const stored = (readStorage(StorageKeys.websiteURL) ?? '').trim().replace(/\/+$/, '')
  return stored || WEBSITE_URL.replace(/\/+$/, '')
}

// The maker's own domain: the built-in website's host without a leading "www.". Hosts under it
// are the maker's.
export const MAKER_DOMAIN = new URL(WEBSITE_URL).hostname.replace(/^www\./, '')

export class WebsiteError extends Error {
  constructor(
    message: string,
    readonly status?: number,
  ) {
    super(message)
    this.name = 'WebsiteError'
  }
}

// The failure text of a reply that is not a success.
export function replyErrorText(body: unknown, status: number): string {
  const o = isObject(body) ? body : {}
  const data = isObject(o.data) ? o.data : {}
  return text(o.message) || text(o.error) || text(data.message) || `HTTP ${status}`
}

async function send<T>(method: string, path: string, body: unknown, bearer: string): Promise<T> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' }
  if (bearer) headers.Authorization = `Bearer ${bearer}`
  const res = await fetch(siteBaseUrl() + path, {
    method,
    headers,
    cache: 'no-store',
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  let parsed: unknown = {}
  try {
    parsed = await res.json()
  } catch {
    parsed = {}
  }
  if (!res.ok) throw new WebsiteError(replyErrorText(parsed, res.status), res.status)
  return parsed as T
}

// Sends the request with the given token, else the shared session token; answers the whole
// reply body (an unreadable body reads as {}).
export function websiteRequest<T = Json>(method: string, path: string, body?: unknown, token?: string): Promise<T> {
  return send<T>(method, path, body, token || authToken())
}

const WECHAT = '/wp-json/vendrel-wechat/v1'
const CLOUD = '/wp-json/tamor-agent/v1/strategies'
const cloudPath = (id: string | number) => `${CLOUD}/${encodeURIComponent(String(id))}`

// The login requests go without a token, whatever the shared holder has.
const anonymous = <T>(method: string, path: string, body: unknown) => send<T>(method, path, body, '')

export const websiteApi = {
  desktopLogin: (state: string, challenge: string) =>
    anonymous<Json>('POST', `${WECHAT}/desktop-login`, { state, cv: challenge }),
  desktopSession: (state: string, verifier: string) =>
    anonymous<Json>('POST', `${WECHAT}/desktop-session`, { state, verifier }),
  me: () => websiteRequest<Json>('GET', `${WECHAT}/me`),
  coins: () => websiteRequest<Json>('GET', `${WECHAT}/coins`),
  aiToken: () => websiteRequest<Json>('GET', `${WECHAT}/ai-token`),
  notifyStatus: () => websiteRequest<Json>('GET', `${WECHAT}/notify-status`),
  notify: (body: unknown) => websiteRequest<Json>('POST', `${WECHAT}/notify`, body),
  cloudStrategies: () => websiteRequest<unknown>('GET', CLOUD),
  cloudStrategy: (id: string | number) => websiteRequest<unknown>('GET', cloudPath(id)),
  createCloudStrategy: (body: unknown) => websiteRequest<unknown>('POST', CLOUD, body),
  updateCloudStrategy: (id: string | number, body: unknown) => websiteRequest<unknown>('PATCH', cloudPath(id), body),
  deleteCloudStrategy: (id: string | number) => websiteRequest<unknown>('DELETE', cloudPath(id)),
}

// The cloud strategies of a list reply, each with its `id`.
export function cloudStrategyItems(reply: unknown): Json[] {
  const o = isObject(reply) ? reply : {}
  const found = [o.data, reply, o.items, o.strategies].find(Array.isArray) as unknown[] | undefined
  return (found ?? []).filter(isObject).map((item) => ({ ...item, id: item.id ?? item.strategy_id ?? item.strategyId }))
}

// The strategy document of a cloud record: "sdl" as an object, else "sdl_json" as an object or
// a JSON text of one; else none.
export function cloudStrategyDocument(record: unknown): Json | null {
  const o = isObject(record) ? record : {}
  if (isObject(o.sdl)) return o.sdl
  if (isObject(o.sdl_json)) return o.sdl_json
  if (typeof o.sdl_json === 'string') {
    try {
      const parsed: unknown = JSON.parse(o.sdl_json)
      return isObject(parsed) ? parsed : null
    } catch {
      return null
    }
  }
  return null
}
