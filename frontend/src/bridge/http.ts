// The browser bridge's transport: calls as POST /bridge/call and events from the
// server-sent event stream /bridge/events, on the page's own origin (the bridge's token
// travels in its cookie).

import { EventHub } from './events'
import { BridgeError, isWebURL, type Transport } from './types'

export interface HttpDeps {
  fetch: typeof fetch
  EventSource: typeof EventSource
  base: string
  open(url: string): void
  close(): void
}

function defaultDeps(): HttpDeps {
  return {
    fetch: (...a) => window.fetch(...a),
    EventSource: window.EventSource,
    base: '',
    open: (url) => window.open(url, '_blank', 'noopener'),
    close: () => window.close(),
  }
}

export function createHttpTransport(deps: HttpDeps = defaultDeps()): Transport {
  const hub = new EventHub()
  let source: EventSource | undefined
  const listen = () => {
    if (source) return
    source = new deps.EventSource(`${deps.base}/bridge/events`)
    source.onmessage = (e: MessageEvent) => {
      let msg: { event?: unknown; payload?: unknown }
      try {
        msg = JSON.parse(String(e.data))
      } catch {
        return
      }
      if (typeof msg.event === 'string') hub.dispatch(msg.event, msg.payload)
    }
  }
  listen()

  return {
    kind: 'http',
    async call(method, args) {
      let res: Response
      try {
        res = await deps.fetch(`${deps.base}/bridge/call`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          credentials: 'same-origin',
          body: JSON.stringify({ method, args }),
        })
      } catch (err) {
        throw new BridgeError(`bridge unreachable: ${(err as Error).message}`)
      }
      let body: { result?: unknown; error?: unknown } | null = null
      try {
        body = await res.json()
      } catch {
        // not JSON: the bridge refused the request before any call
      }
      if (!body || typeof body !== 'object') throw new BridgeError(`bridge: HTTP ${res.status}`)
      if (typeof body.error === 'string') throw new BridgeError(body.error)
      if (!res.ok) throw new BridgeError(`bridge: HTTP ${res.status}`)
      return body.result ?? null
    },
    on: (event, h) => hub.on(event, h),
    // A browser tab has no window of its own to move, size or minimise.
    minimiseWindow() {},
    toggleMaximise() {},
    startWindowDrag() {},
    startWindowResize() {},
    quitApp: () => deps.close(),
    openURL(url) {
      if (isWebURL(url)) deps.open(url)
    },
  }
}
