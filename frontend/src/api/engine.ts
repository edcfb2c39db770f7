// The client of the maker's remote engine service: one request function with the service's
// envelope rules, and one operation per route. Market-1 work of the views goes through here.
import { analytics, AnalyticsEvent } from '../analytics'
import { ENGINE_SERVICE_URL, RETIRED_ENGINE_URLS } from '../settings/build'
import { readStorage, StorageKeys } from '../storage/keys'
import { authToken } from './token'
import { isObject, type Json } from '../json'

// Every request ends after this long, so a poll on a dead connection reports an error instead
// of waiting for ever. Tests shorten it.
export const engineRequestLimits = { timeoutMs: 120_000 }

// Browser storage "engineURL" without its trailing "/"; the built-in address when that is
// empty or names a retired server.
export function engineBaseUrl(): string {
  const stored = (readStorage(StorageKeys.engineURL) ?? '').trim().replace(/\/+$/, '')
  if (stored === '' || RETIRED_ENGINE_URLS.includes(stored)) return ENGINE_SERVICE_URL.replace(/\/+$/, '')
  return stored
}

export class EngineRequestError extends Error {
  constructor(
    message: string,
    readonly status?: number,
  ) {
    super(message)
    this.name = 'EngineRequestError'
  }
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : v == null ? '' : String(v)
}

function hasHeader(headers: Record<string, string>, name: string): boolean {
  const want = name.toLowerCase()
  return Object.keys(headers).some((k) => k.toLowerCase() === want)
}

export async function engineRequest<T = unknown>(
  method: string,
  path: string,
  body?: unknown,
  extraHeaders: Record<string, string> = {},
): Promise<T> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json', ...extraHeaders }
  const token = authToken()
  if (token && !hasHeader(extraHeaders, 'Authorization')) headers.Authorization = `Bearer ${token}`

  const seconds = engineRequestLimits.timeoutMs / 1000
  const abort = new AbortController()
  let timedOut = false
  const timer = setTimeout(() => {
    timedOut = true
    abort.abort()
  }, engineRequestLimits.timeoutMs)
  let status: number
  let ok: boolean
  let parsed: unknown
  try {
    const res = await fetch(engineBaseUrl() + path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: abort.signal,
    })
    status = res.status
    ok = res.ok
    parsed = await res.json()
  } catch (err) {
    if (timedOut) throw new EngineRequestError(`request timed out after ${seconds} s`)
    throw err
  } finally {
    clearTimeout(timer)
  }

  if (!ok) {
    const o = isObject(parsed) ? parsed : {}
    throw new EngineRequestError(text(o.message) || text(o.error) || `HTTP ${status}`, status)
  }
  // As the program's own client reads it: a null code is no code, and a code may be a text.
  if (isObject(parsed) && parsed.code != null) {
    if (parsed.code !== 0 && parsed.code !== '0') {
      throw new EngineRequestError(text(parsed.message) || text(parsed.error) || `code ${text(parsed.code)}`, status)
    }
    if ('data' in parsed) return parsed.data as T
  }
  return parsed as T
}

// The answer of a job submit.
export interface JobSubmitted {
  job_id: string
}

// What every job status record carries; each kind adds its result key.
export interface JobStatusRecord {
  id?: string
  status: string
  progress?: number
  message?: string
  error?: string
  [key: string]: unknown
}

export type BacktestKind = 'batch' | 'linear' | 'visual' | 'limit_up'

// An id is one path segment: a "/" or "?" in it must not reach another route.
const jobPath = (route: string, id: string) => `${route}/${encodeURIComponent(id)}`

function jobRoutes(route: string, kind?: BacktestKind) {
  return {
    submit: <T = JobSubmitted>(body: unknown) => {
      if (kind) analytics.capture(AnalyticsEvent.BacktestRun, { kind })
      return engineRequest<T>('POST', route, body)
    },
    get: <T = JobStatusRecord>(id: string) => engineRequest<T>('GET', jobPath(route, id)),
    cancel: <T = unknown>(id: string) => engineRequest<T>('DELETE', jobPath(route, id)),
  }
}

const batch = jobRoutes('/api/v2/batch-backtest', 'batch')
const linear = jobRoutes('/api/v2/linear-backtest', 'linear')
const screening = jobRoutes('/api/v2/screening')
const visual = jobRoutes('/api/v2/visual-backtest', 'visual')
const limitUp = jobRoutes('/api/v2/limit-up', 'limit_up')
const paramLab = jobRoutes('/api/v2/param-lab')

export const engineApi = {
  get: <T = unknown>(path: string) => engineRequest<T>('GET', path),
  post: <T = unknown>(path: string, body?: unknown, headers?: Record<string, string>) =>
    engineRequest<T>('POST', path, body, headers),
  del: <T = unknown>(path: string, headers?: Record<string, string>) =>
    engineRequest<T>('DELETE', path, undefined, headers),

  health: <T = unknown>() => engineRequest<T>('GET', '/api/v2/health'),
  syncStatus: <T = unknown>() => engineRequest<T>('GET', '/api/v2/sync/status'),
  queryMarket: <T = unknown>(body: { db?: string; sql: string; limit?: number }) =>
    engineRequest<T>('POST', '/api/v2/market/query', body),
  indices: <T = unknown>(marketId: number, codes: string[] = []) =>
    engineRequest<T>(
      'GET',
      `/api/v2/market/indices?market_id=${marketId}` + (codes.length ? `&codes=${codes.map(encodeURIComponent).join(',')}` : ''),
    ),

  submitBatch: batch.submit,
  getBatch: batch.get,
  cancelBatch: batch.cancel,
  submitLinear: linear.submit,
  getLinear: linear.get,
  cancelLinear: linear.cancel,
  submitScreening: screening.submit,
  getScreening: screening.get,
  cancelScreening: screening.cancel,
  submitVisual: visual.submit,
  getVisual: visual.get,
  cancelVisual: visual.cancel,
  submitLimitUp: limitUp.submit,
  getLimitUp: limitUp.get,
  cancelLimitUp: limitUp.cancel,
  submitParamLabScan: <T = JobSubmitted>(body: unknown) => engineRequest<T>('POST', '/api/v2/param-lab/scan', body),
  submitParamLabWFO: <T = JobSubmitted>(body: unknown) => engineRequest<T>('POST', '/api/v2/param-lab/wfo', body),
  getParamLab: paramLab.get,
  cancelParamLab: paramLab.cancel,

  monitorScan: <T = unknown>(body: unknown) => engineRequest<T>('POST', '/api/v2/monitor-scan', body),
}
