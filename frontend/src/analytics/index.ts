// Usage analytics: the configuration, the user's opt-out, the identity of a logged-in account
// and the capture of events. Reporting is possible only when both the ingestion address and the
// project key are set; in this build both are empty, so nothing is ever sent.
import { ANALYTICS_INGEST_URL, ANALYTICS_PROJECT_KEY, CHANNEL, MARKET_MODE } from '../settings/build'
import { readStorage, removeStorage, StorageKeys, writeStorage } from '../storage/keys'
import { defaultClientDeps, IngestClient, type ClientDeps, type Properties } from './client'
import { accountDistinctId, coinBucket } from './identity'
import { currentRoute } from './route'

export { AnalyticsEvent, type AnalyticsEventName } from './events'
export { coinBucket } from './identity'

export interface AnalyticsConfig {
  ingestUrl: string
  projectKey: string
  channel: string
  marketMode: string
}

export interface AccountUser {
  wp_user_id?: string | number | null
  unionid?: string | null
  [key: string]: unknown
}

const currentPath = () => currentRoute() || '/'

export function createAnalytics(config: AnalyticsConfig, deps: ClientDeps = defaultClientDeps()) {
  const client = new IngestClient(deps)
  const configured = config.ingestUrl !== '' && config.projectKey !== ''
  const superProps: Properties = {}
  const onceKeys = new Set<string>()
  let identifiedId = '' // the id identified in this run

  const telemetryEnabled = () => readStorage(StorageKeys.telemetryOptOut) !== '1'
  const reporting = () => configured && telemetryEnabled() && client.started

  function setSuperProperties(props: Properties): void {
    Object.assign(superProps, props)
    client.register(props)
  }

  function capture(event: string, props: Properties = {}): void {
    if (!reporting()) return
    client.capture(event, { ...props, path: currentPath() })
  }

  function initAnalytics(): void {
    setSuperProperties({ channel: config.channel, market_mode: config.marketMode })
    if (!configured || !telemetryEnabled() || client.started) return
    client.start({ ingestUrl: config.ingestUrl, projectKey: config.projectKey })
    setSuperProperties({
      channel: config.channel,
      market_mode: config.marketMode,
      locale: readStorage(StorageKeys.lang) || 'zh',
      path: currentPath(),
    })
    capture('app_open')
  }

  return {
    initAnalytics,
    capture,
    captureOnce(event: string, props: Properties = {}, key: string = event): void {
      if (onceKeys.has(key) || !reporting()) return
      onceKeys.add(key)
      capture(event, props)
    },
    setSuperProperties,
    superProperties: (): Properties => ({ ...superProps }),
    async identifyAccount(user: AccountUser | null | undefined, balance?: unknown): Promise<void> {
      const raw = user?.wp_user_id ?? user?.unionid
      const id = raw == null ? '' : String(raw)
      if (id === '' || !reporting()) return
      const distinctId = await accountDistinctId(id)
      setSuperProperties({ coin_bucket: coinBucket(balance) })
      if (identifiedId !== distinctId || client.distinctId() !== distinctId) {
        identifiedId = distinctId
        client.identify(distinctId)
      }
    },
    resetIdentity(): void {
      setSuperProperties({ coin_bucket: 'unknown' })
      identifiedId = ''
      client.reset()
    },
    setTelemetryEnabled(on: boolean): void {
      if (on) removeStorage(StorageKeys.telemetryOptOut)
      else writeStorage(StorageKeys.telemetryOptOut, '1')
      if (!configured) return
      if (!client.started) {
        if (on) initAnalytics()
        return
      }
      if (on) {
        client.optIn()
        capture('telemetry_changed', { enabled: true })
      } else {
        onceKeys.clear()
        client.optOut()
      }
    },
    telemetryEnabled,
  }
}

export type Analytics = ReturnType<typeof createAnalytics>

// The application's one instance, configured as this build ships.
export const analytics: Analytics = createAnalytics({
  ingestUrl: ANALYTICS_INGEST_URL,
  projectKey: ANALYTICS_PROJECT_KEY,
  channel: CHANNEL,
  marketMode: MARKET_MODE,
})
