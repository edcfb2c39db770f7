// The settings view's rules: the section named by the address, the proxy test against the
// exchange's ping address, and what "保存" writes.
import type { Config } from '../../bridge/methods'

export type Section = 'ai' | 'network' | 'privacy'

// "network" and "privacy" choose their section; any other value keeps the current one.
export function sectionFromQuery(tab: unknown, current: Section): Section {
  const v = Array.isArray(tab) ? tab[0] : tab
  return v === 'network' || v === 'privacy' ? v : current
}

export const PROXY_TEST_TIMEOUT_MS = 8000

// The web view asks the exchange's ping address directly: it never uses the configured proxy,
// so this shows that address's reachability. Null when the field is blank (nothing is asked).
export async function testProxy(
  proxyUrl: string,
  pingUrl: string,
  fetchImpl: typeof fetch = fetch,
  now: () => number = () => performance.now(),
): Promise<{ ok: true; ms: number } | { ok: false } | null> {
  if (!proxyUrl.trim()) return null
  const abort = new AbortController()
  const timer = setTimeout(() => abort.abort(), PROXY_TEST_TIMEOUT_MS)
  const t0 = now()
  try {
    const res = await fetchImpl(pingUrl, { signal: abort.signal, cache: 'no-store' })
    return res.ok ? { ok: true, ms: Math.round(now() - t0) } : { ok: false }
  } catch {
    return { ok: false }
  } finally {
    clearTimeout(timer)
  }
}

// The keys "保存" changes in the settings file: the proxy always, the AI key only when the
// user changed it since the view opened, so that an older key is never paired with a newer
// account's session.
export function savedChange(record: Pick<Config, 'proxy_url' | 'ai_api_key'>, openedKey: string): Partial<Config> {
  const change: Partial<Config> = { proxy_url: record.proxy_url }
  if (record.ai_api_key !== openedKey) change.ai_api_key = record.ai_api_key
  return change
}
