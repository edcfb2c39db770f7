// A transport for tests: calls go to answer, events and window operations go nowhere.

import type { Transport } from './types'

export function fakeTransport(answer: (method: string, args: unknown[]) => Promise<unknown>): Transport {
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
  }
}
