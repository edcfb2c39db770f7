// How the web application reaches the program: bound methods by name with positional
// arguments, named events with one payload, and the window operations of the frameless
// window.

export type WindowEdge = 'n' | 's' | 'e' | 'w' | 'ne' | 'nw' | 'se' | 'sw'

export interface Transport {
  readonly kind: 'desktop' | 'http'
  call(method: string, args: unknown[]): Promise<unknown>
  on(event: string, handler: (payload: unknown) => void): () => void
  minimiseWindow(): void
  toggleMaximise(): void
  quitApp(): void
  startWindowDrag(): void
  startWindowResize(edge: WindowEdge): void
  openURL(url: string): void
}

// A failed bound call: its message is the program's error text.
export class BridgeError extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'BridgeError'
  }
}

// Only web addresses leave the program for the system browser.
export function isWebURL(url: string): boolean {
  try {
    const u = new URL(url)
    return u.protocol === 'http:' || u.protocol === 'https:'
  } catch {
    return false
  }
}
