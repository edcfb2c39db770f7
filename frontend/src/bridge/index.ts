// The web application's one way to the program: typed bound methods (methods.ts), named
// events, and the window operations of the frameless window.

import { getTransport } from './transport'
import type { WindowEdge } from './types'

export { BridgeError, type Transport, type WindowEdge } from './types'
export { call, getTransport, onEvent, setTransport } from './transport'
export * from './methods'
export type * from './jobs'
export type * from './market'
export type * from './monitor'
export type * from './strategies'
export type * from './review'
export type * from './chart'
export type * from './trading'
export * from './agent'

export const minimiseWindow = () => getTransport().minimiseWindow()
export const toggleMaximise = () => getTransport().toggleMaximise()
export const quitApp = () => getTransport().quitApp()
export const startWindowDrag = () => getTransport().startWindowDrag()
export const startWindowResize = (edge: WindowEdge) => getTransport().startWindowResize(edge)
export const openURL = (url: string) => getTransport().openURL(url)
