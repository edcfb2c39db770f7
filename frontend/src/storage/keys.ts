// The browser-storage keys of the shell, in one place; views keep their own keys beside them.
// Storage can be unavailable (a locked-down web view) or full: the helpers then read nothing
// and write nothing rather than fail the caller.

export const StorageKeys = {
  lang: 'lang', // local: "zh" or "en"
  theme: 'theme', // local: "light" or "dark"
  sidebarExpanded: 'sidebar-expanded', // local: "true" or "false"
  appMarketId: 'appMarketId', // local: the market id
  engineURL: 'engineURL', // local: remote engine base address, read only
  websiteURL: 'websiteURL', // local: website base address, read only
  session: 'sw_session', // local: the account's session record
  authState: 'sw_auth_state', // session: a login in progress
  authVerifier: 'sw_auth_verifier', // session: a login in progress
  telemetryOptOut: 'sw_telemetry_opt_out', // local: "1" when usage reporting is off
  analyticsState: 'lq_analytics', // local: the analytics client's anonymous id
  debugHooks: 'lanquant_debug_hooks', // local, test-only: "1" exposes the page's clients to end-to-end tests
} as const

// The legacy watchlist of a market, merged into the favorites and removed.
export const favoritesKey = (marketId: number | string) => `favorites_${marketId}`

type Area = 'local' | 'session'

function area(which: Area): Storage | undefined {
  try {
    return which === 'local' ? globalThis.localStorage : globalThis.sessionStorage
  } catch {
    return undefined
  }
}

export function readStorage(key: string, which: Area = 'local'): string | null {
  try {
    return area(which)?.getItem(key) ?? null
  } catch {
    return null
  }
}

export function writeStorage(key: string, value: string, which: Area = 'local'): void {
  try {
    area(which)?.setItem(key, value)
  } catch {
    // full or refused: the value lives for this run only
  }
}

export function removeStorage(key: string, which: Area = 'local'): void {
  try {
    area(which)?.removeItem(key)
  } catch {
    // nothing to do
  }
}
