// Our own small client of the usage-analytics service: it posts each event as one JSON
// object to the configured ingestion address. No outside script is loaded. Its anonymous id
// and the identified id live in browser storage so a person stays one person across runs.
import { readStorage, removeStorage, StorageKeys, writeStorage } from '../storage/keys'

export type Properties = Record<string, unknown>

export interface IngestOptions {
  ingestUrl: string
  projectKey: string
}

// What the service receives for each event.
export interface IngestedEvent {
  api_key: string
  event: string
  distinct_id: string
  properties: Properties
  timestamp: string
}

interface Persisted {
  distinct_id: string
  identified: boolean
}

export interface ClientDeps {
  fetch: typeof fetch
  randomId: () => string
  now: () => Date
}

export const defaultClientDeps = (): ClientDeps => ({
  fetch: (...a) => globalThis.fetch(...a),
  randomId: () => globalThis.crypto?.randomUUID?.() ?? `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`,
  now: () => new Date(),
})

export class IngestClient {
  private options: IngestOptions | undefined
  private superProps: Properties = {}
  private optedOut = false
  private state: Persisted

  constructor(private readonly deps: ClientDeps = defaultClientDeps()) {
    this.state = this.load()
  }

  get started(): boolean {
    return this.options !== undefined
  }

  start(options: IngestOptions): void {
    this.options = options
  }

  register(props: Properties): void {
    Object.assign(this.superProps, props)
  }

  capture(event: string, props: Properties = {}): void {
    if (!this.options || this.optedOut) return
    const body: IngestedEvent = {
      api_key: this.options.projectKey,
      event,
      distinct_id: this.state.distinct_id,
      properties: { ...this.superProps, ...props },
      timestamp: this.deps.now().toISOString(),
    }
    const url = this.options.ingestUrl
    // Reporting must never disturb the user: a failed post is dropped.
    void this.deps
      .fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body), keepalive: true })
      .catch(() => {})
  }

  distinctId(): string {
    return this.state.distinct_id
  }

  // Makes distinctId the person's id; the service links the anonymous events before it.
  identify(distinctId: string): void {
    const anonymous = this.state.distinct_id
    this.state = { distinct_id: distinctId, identified: true }
    this.save()
    this.capture('$identify', { $anon_distinct_id: anonymous })
  }

  // Forgets the person: later events carry a new anonymous id.
  reset(): void {
    removeStorage(StorageKeys.analyticsState)
    this.state = { distinct_id: this.deps.randomId(), identified: false }
    this.save()
  }

  optIn(): void {
    this.optedOut = false
  }

  optOut(): void {
    this.optedOut = true
  }

  private load(): Persisted {
    try {
      const raw = JSON.parse(readStorage(StorageKeys.analyticsState) ?? 'null')
      if (raw && typeof raw.distinct_id === 'string' && raw.distinct_id !== '') {
        return { distinct_id: raw.distinct_id, identified: raw.identified === true }
      }
    } catch {
      // a damaged record: start a new anonymous id
    }
    const fresh = { distinct_id: this.deps.randomId(), identified: false }
    writeStorage(StorageKeys.analyticsState, JSON.stringify(fresh))
    return fresh
  }

  private save(): void {
    writeStorage(StorageKeys.analyticsState, JSON.stringify(this.state))
  }
}
