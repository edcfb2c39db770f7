// The web application's one way to the program: the desktop window's transport when the page
// runs in the program's web view, else the browser bridge over HTTP.

import { createDesktopTransport, desktopHandler } from './desktop'
import { createHttpTransport } from './http'
import type { Transport, WindowEdge } from './types'

export { BridgeError, type Transport, type WindowEdge } from './types'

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

export const minimiseWindow = () => getTransport().minimiseWindow()
export const toggleMaximise = () => getTransport().toggleMaximise()
export const quitApp = () => getTransport().quitApp()
export const startWindowDrag = () => getTransport().startWindowDrag()
export const startWindowResize = (edge: WindowEdge) => getTransport().startWindowResize(edge)
export const openURL = (url: string) => getTransport().openURL(url)

// The version record of GetAppInfo.
export interface AppInfo {
  version: string
  version_code: number
  build: string
}
