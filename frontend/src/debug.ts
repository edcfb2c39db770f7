// Test-only: with local storage "lanquant_debug_hooks" set to "1" before the page loads, the
// loaded application hands its own engine client, job poller, bound-call function, event
// listener, typed bound methods and the handler of runs refused for too many signals to
// window.__lanquantDebug, so end-to-end tests drive the real modules inside the page instead
// of a test page. Nothing is exposed otherwise.
import { engineApi, engineBaseUrl } from './api/engine'
import { pollJob } from './api/poll'
import { call, onEvent } from './bridge'
import * as methods from './bridge/methods'
import { handleStrategyLowQualityError } from './components/workbench/lowQuality'
import { readStorage, StorageKeys } from './storage/keys'

declare global {
  interface Window {
    __lanquantDebug?: {
      engineApi: typeof engineApi
      engineBaseUrl: typeof engineBaseUrl
      pollJob: typeof pollJob
      call: typeof call
      onEvent: typeof onEvent
      methods: typeof methods
      handleStrategyLowQualityError: typeof handleStrategyLowQualityError
    }
  }
}

export function installDebugHooks(): void {
  if (readStorage(StorageKeys.debugHooks) !== '1') return
  window.__lanquantDebug = {
    engineApi,
    engineBaseUrl,
    pollJob,
    call,
    onEvent,
    methods,
    handleStrategyLowQualityError,
  }
}
