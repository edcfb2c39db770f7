// The one transport of the page: the desktop window's when the page runs in the program's web
// view, else the browser bridge over HTTP.

import { createDesktopTransport, desktopHandler } from './desktop'
import { createHttpTransport } from './http'
import type { Transport } from './types'

let transport: Transport | undefined

export function getTransport(): Transport {
  if (!transport) {
    const handler = desktopHandler()
    transport = handler ? createDesktopTransport(handler) : createHttpTransport()
  }
  return transport
}

// Tests put a fake in place.
export function setTransport(t: Transport | undefined): void {
  transport = t
}

// Calls a bound method; rejects with a BridgeError holding the program's error text.
export function call<T = unknown>(method: string, ...args: unknown[]): Promise<T> {
  return getTransport().call(method, args) as Promise<T>
}

// Listens for a named event; returns the function that stops listening.
export function onEvent<T = unknown>(name: string, handler: (payload: T) => void): () => void {
  return getTransport().on(name, handler as (payload: unknown) => void)
}
