// The data synchronisation page's chain of manual runs: one TriggerSync per chosen data type,
// in the order the types were switched on, each waiting for its "syncDone"; a stop empties the
// chain and the stopped run's late "syncDone" is ignored. The log keeps the latest 500 lines.
import { ref } from 'vue'

export type SyncType = 'symbols' | 'daily' | 'hourly' | 'minute'
export const SYNC_TYPES: readonly SyncType[] = ['symbols', 'daily', 'hourly', 'minute']
export type LogLevel = 'info' | 'success' | 'warning' | 'error'
export const LOG_LIMIT = 500

export interface LogLine {
  id: number
  level: LogLevel
  message: string
  time: string
}

export interface ChainDeps {
  trigger(req: { exchange: string; sync_type: SyncType; start_date: string; end_date: string }): Promise<unknown>
  stop(): Promise<unknown>
  localReady(): Promise<boolean>
  typeName(type: SyncType): string
  text(key: string, values?: Record<string, unknown>): string
  now?: () => Date
}

const pad = (n: number) => String(n).padStart(2, '0')
const clock = (d: Date) => `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`
const LEVELS: readonly LogLevel[] = ['info', 'success', 'warning', 'error']

// Switching a type on appends it; switching it off removes it.
export function toggleType(selected: readonly SyncType[], type: SyncType): SyncType[] {
  return selected.includes(type) ? selected.filter((t) => t !== type) : [...selected, type]
}

// The range of the last n years: the UTC dates of now and of the same day n years earlier.
export function yearsRange(n: number, now = new Date()): { start: string; end: string } {
  const start = new Date(now)
  start.setUTCFullYear(start.getUTCFullYear() - n)
  return { start: start.toISOString().slice(0, 10), end: now.toISOString().slice(0, 10) }
}

export function createSyncChain(deps: ChainDeps) {
  const now = deps.now ?? (() => new Date())
  const log = ref<LogLine[]>([])
  const syncing = ref(false)
  const connected = ref(false)
  const checking = ref(false)
  const lastChainEnd = ref('')
  let queue: SyncType[] = []
  let stopped = false
  let seq = 0
  let range = { start: '', end: '' }

  function add(level: LogLevel, message: string, time?: string) {
    const next = [...log.value, { id: ++seq, level, message, time: time || clock(now()) }]
    log.value = next.length > LOG_LIMIT ? next.slice(next.length - LOG_LIMIT) : next
  }

  // A "syncLog" payload: level and message (either spelling of the keys), its time or now.
  function onLog(payload: unknown) {
    const p = (payload && typeof payload === 'object' ? payload : {}) as Record<string, unknown>
    const level = String(p.level ?? p.Level ?? 'info') as LogLevel
    add(LEVELS.includes(level) ? level : 'info', String(p.message ?? p.Message ?? ''), String(p.time ?? p.Time ?? '') || undefined)
  }

  async function check() {
    checking.value = true
    let ready = false
    try {
      ready = (await deps.localReady()) === true
    } catch {
      ready = false
    }
    checking.value = false
    const was = connected.value
    connected.value = ready
    const engine = deps.text('dataSync.localEngine')
    if (ready && !was) add('success', `${engine} ${deps.text('dataSync.connected')}`)
    else if (!ready && was) add('warning', `${engine} ${deps.text('dataSync.disconnected')}`)
  }

  async function runNext(): Promise<void> {
    if (stopped || queue.length === 0) {
      if (!stopped) {
        add('success', `✔ ${deps.text('dataSync.done')}`)
        lastChainEnd.value = now().toLocaleString('zh-CN')
      }
      syncing.value = false
      return
    }
    const type = queue.shift()!
    add('info', `[${deps.typeName(type)}] ${deps.text('dataSync.starting')}`)
    try {
      await deps.trigger({ exchange: 'binance', sync_type: type, start_date: range.start, end_date: range.end })
    } catch (e) {
      add('error', `[${deps.typeName(type)}] ${deps.text('dataSync.startFailed')}: ${e instanceof Error ? e.message : String(e)}`)
      return runNext()
    }
    // The chain waits for this run's "syncDone".
  }

  function onDone(payload: unknown) {
    if (stopped || !syncing.value) return
    const p = (payload && typeof payload === 'object' ? payload : {}) as Record<string, unknown>
    const error = String(p.error ?? p.Error ?? '')
    if (error) add('error', `[${String(p.sync_type ?? p.SyncType ?? '')}] ${error}`)
    void runNext()
  }

  function start(types: readonly SyncType[], start: string, end: string) {
    if (syncing.value) return
    if (!types.length) return add('warning', deps.text('dataSync.pickType'))
    if (!connected.value) return add('error', deps.text('dataSync.engineMissing'))
    syncing.value = true
    stopped = false
    queue = [...types]
    range = { start, end }
    add('info', `▶ ${deps.text('dataSync.syncing')} BINANCE: ${types.map(deps.typeName).join(', ')}`)
    add('info', `${deps.text('dataSync.range')}: ${start} → ${end}`)
    void runNext()
  }

  function stop() {
    stopped = true
    queue = []
    void deps.stop().catch(() => {})
    add('warning', `■ ${deps.text('dataSync.stopped')}`)
    syncing.value = false
  }

  return { log, syncing, connected, checking, lastChainEnd, add, onLog, onDone, check, start, stop, clear: () => (log.value = []) }
}

// The automatic synchronisation's timeframes: at least one stays on.
export function toggleTimeframe(list: readonly string[], tf: string): string[] {
  if (!list.includes(tf)) return [...list, tf]
  return list.length > 1 ? list.filter((x) => x !== tf) : [...list]
}

export function autoSettings(c: unknown): { enabled: boolean; interval_minutes: number; timeframes: string[] } {
  const o = (c && typeof c === 'object' ? c : {}) as Record<string, unknown>
  const tfs = Array.isArray(o.timeframes) ? o.timeframes.filter((x): x is string => typeof x === 'string') : []
  const interval = Number(o.interval_minutes)
  return { enabled: o.enabled === true, interval_minutes: interval > 0 ? interval : 60, timeframes: tfs.length ? tfs : ['1d'] }
}
