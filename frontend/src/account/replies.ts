// Reading the website's session and balance replies, and the credit text.
import { isObject, type Json } from '../json'

export interface Balance {
  coins: number
  unlimited: boolean
  quota?: unknown
  unit: number
}

// The credits one quota unit stands for when the website does not say.
export const DEFAULT_COIN_UNIT = 5000

// The part of a reply that carries the session: its "data" when that holds one of the keys.
export function sessionPart(reply: unknown): Json {
  const o = isObject(reply) ? reply : {}
  const d = o.data
  if (isObject(d) && ['user', 'session_token', 'wp_user_id', 'coins'].some((k) => k in d)) return d
  return o
}

// The balance a reply carries, or null when it carries none.
export function balanceOf(reply: unknown): Balance | null {
  const o = isObject(reply) ? reply : {}
  let b: Json = isObject(o.data) && ['coins', 'quota', 'unlimited'].some((k) => k in (o.data as Json)) ? (o.data as Json) : o
  if (isObject(b.coins)) b = b.coins
  const unit = typeof b.unit === 'number' && Number.isFinite(b.unit) && b.unit > 0 ? b.unit : DEFAULT_COIN_UNIT
  if (b.unlimited === true) return { coins: 0, unlimited: true, quota: b.quota, unit }
  if (!('coins' in b) && !('quota' in b)) return null
  const raw = 'coins' in b ? Number(b.coins) : Number(b.quota) / DEFAULT_COIN_UNIT
  return { coins: Number.isFinite(raw) ? raw : 0, unlimited: false, quota: b.quota, unit }
}

// The balance as shown: "—" for none, "∞" for unlimited, whole numbers as integers, else two
// decimals at most.
export function creditText(balance: number | null | undefined): string {
  if (balance == null || Number.isNaN(balance)) return '—'
  if (balance === Infinity) return '∞'
  const whole = Math.round(balance)
  if (Math.abs(balance - whole) < 1e-9) return String(whole)
  return String(Math.round(balance * 100) / 100)
}

// Whether a failure of the account refresh means the session is gone.
export function isSessionExpiredError(message: string): boolean {
  return message.includes('401') || /登录|login|过期|expire/i.test(message)
}
