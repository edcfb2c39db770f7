// The desktop window's transport: messages through the web view's script message handler
// "lanquant"; answers and events come back through window.__lanquant.receive.

import { EventHub } from './events'
import { BridgeError, isWebURL, type Transport, type WindowEdge } from './types'

export interface MessageHandler {
  postMessage(message: string): void
}

interface Incoming {
  id?: number
  result?: unknown
  error?: string
  event?: string
  payload?: unknown
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> }
    __lanquant?: { receive(message: Incoming): void }
  }
}

export function desktopHandler(): MessageHandler | undefined {
  return typeof window !== 'undefined' ? window.webkit?.messageHandlers?.lanquant : undefined
}

export function createDesktopTransport(handler: MessageHandler, target: Window = window): Transport {
  const hub = new EventHub()
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>()
  let nextId = 1
  const post = (message: object) => handler.postMessage(JSON.stringify(message))

  target.__lanquant = {
    receive(message: Incoming) {
      if (typeof message.id === 'number') {
        const call = pending.get(message.id)
        if (!call) return
        pending.delete(message.id)
        if (typeof message.error === 'string') call.reject(new BridgeError(message.error))
        else call.resolve(message.result ?? null)
      } else if (typeof message.event === 'string') {
        hub.dispatch(message.event, message.payload)
      }
    },
  }
  // From here on the program may deliver what it kept while the page was loading.
  post({ kind: 'ready' })

  const windowOp = (op: string, edge?: WindowEdge) => post({ kind: 'window', op, ...(edge ? { edge } : {}) })
  return {
    kind: 'desktop',
    call(method, args) {
      const id = nextId++
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject })
        post({ kind: 'call', id, method, args })
      })
    },
    on: (event, h) => hub.on(event, h),
    minimiseWindow: () => windowOp('minimise'),
    toggleMaximise: () => windowOp('toggleMaximise'),
    quitApp: () => windowOp('quit'),
    startWindowDrag: () => windowOp('startDrag'),
    startWindowResize: (edge) => windowOp('startResize', edge),
    openURL(url) {
      if (isWebURL(url)) post({ kind: 'openURL', url })
    },
  }
}
