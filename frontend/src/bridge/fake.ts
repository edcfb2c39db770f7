// A transport for tests: calls go to answer, events and window operations go nowhere unless
// over (its kind, its event listening) says otherwise.

import type { Transport } from './types'

export function fakeTransport(answer: (method: string, args: unknown[]) => Promise<unknown>, over: Partial<Transport> = {}): Transport {
  return {
    kind: 'http',
    call: (method, args) => answer(method, args),
    on: () => () => {},
    minimiseWindow() {},
    toggleMaximise() {},
    quitApp() {},
    startWindowDrag() {},
    startWindowResize() {},
    openURL() {},
    ...over,
  }
}
