// The deep-link handler: the pending link of the first start and every "deeplink" event of a
// later one. A login link completes the login started in the browser; a strategy link imports
// a market strategy and opens the backtest view with it.
import { useAccount } from '../account/account'
import { ConsumePendingDeepLink, onEvent } from '../bridge'
import { readStorage, removeStorage, StorageKeys } from '../storage/keys'
import { importSharedStrategy, InvalidSharedStrategy } from './importShared'
import { parseDeepLink } from './parse'

export interface DeepLinkRouter {
  push(to: { path: string; query: Record<string, string> }): unknown
}

export interface DeepLinkHandlerOptions {
  router: DeepLinkRouter
  onSuccess?(imported: { id: number; name: string }): void
  onError?(reason: string): void
  onAuth?(reply: unknown): void
  onAuthError?(reason: string): void
}

export interface DeepLinkDeps {
  consumePending(): Promise<string>
  onEvent(name: string, handler: (payload: unknown) => void): () => void
  login(state: string, verifier: string): Promise<unknown>
  importStrategy(id: number): Promise<{ newId: number; name: string }>
}

const defaultDeps = (): DeepLinkDeps => ({
  consumePending: () => ConsumePendingDeepLink(),
  onEvent,
  login: (state, verifier) => useAccount().login(state, verifier),
  importStrategy: (id) => importSharedStrategy(id),
})

const message = (err: unknown) => (err as Error)?.message || String(err)

export async function handleDeepLink(text: unknown, opts: DeepLinkHandlerOptions, deps: DeepLinkDeps): Promise<void> {
  const link = parseDeepLink(typeof text === 'string' ? text : '')
  if (!link) return
  if (link.type === 'auth') {
    const state = readStorage(StorageKeys.authState, 'session')
    const verifier = readStorage(StorageKeys.authVerifier, 'session')
    if (state && link.state && state !== link.state) return
    if (!state || !verifier) {
      opts.onAuthError?.('missing_verifier')
      return
    }
    try {
      const reply = await deps.login(state, verifier)
      removeStorage(StorageKeys.authState, 'session')
      removeStorage(StorageKeys.authVerifier, 'session')
      opts.onAuth?.(reply)
    } catch (err) {
      opts.onAuthError?.(message(err))
    }
    return
  }
  try {
    const { newId, name } = await deps.importStrategy(link.id)
    opts.onSuccess?.({ id: newId, name })
    await opts.router.push({ path: '/backtest', query: { strategy_id: String(newId) } })
  } catch (err) {
    opts.onError?.(err instanceof InvalidSharedStrategy ? 'invalid_sdl' : message(err))
  }
}

let subscribed = false

// Called once by the root component at mount; only the first call listens to the event.
export function installDeepLinkHandler(opts: DeepLinkHandlerOptions, deps: DeepLinkDeps = defaultDeps()): void {
  if (!subscribed) {
    subscribed = true
    deps.onEvent('deeplink', (payload) => void handleDeepLink(payload, opts, deps))
  }
  deps.consumePending().then(
    (link) => {
      if (link) void handleDeepLink(link, opts, deps)
    },
    () => undefined,
  )
}

// Tests: forget the subscription.
export function resetDeepLinkHandlerForTests(): void {
  subscribed = false
}
