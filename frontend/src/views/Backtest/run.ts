// One backtest job at a time: submitted on its market's road (market 3 to the program's own
// engine through the bound job methods, every other market to the remote engine service),
// followed by the shared poller, cancellable. A cancel, or a job that ended "cancelled",
// ends the run quietly.
import { ref } from 'vue'
import { engineApi, type JobStatusRecord } from '../../api/engine'
import { pollJob } from '../../api/poll'
import {
  CancelBatchBacktest,
  CancelLinearBacktest,
  GetBatchBacktestJob,
  GetLinearBacktestJob,
  SubmitBatchBacktest,
  SubmitLinearBacktest,
} from '../../bridge/methods'
import { batchRequest, linearRequest, type BacktestMode, type RunConfig } from './config'

export const MARKET_LOCAL = 3

export interface JobRoad {
  local: boolean
  submit(body: unknown): Promise<string>
  get(id: string): Promise<JobStatusRecord>
  cancel(id: string): Promise<unknown>
}

export function roadFor(mode: BacktestMode, marketId: number): JobRoad {
  if (marketId === MARKET_LOCAL) {
    return mode === 'batch'
      ? { local: true, submit: (b) => SubmitBatchBacktest(b as never), get: (id) => GetBatchBacktestJob(id) as Promise<JobStatusRecord>, cancel: CancelBatchBacktest }
      : { local: true, submit: (b) => SubmitLinearBacktest(b as never), get: (id) => GetLinearBacktestJob(id) as Promise<JobStatusRecord>, cancel: CancelLinearBacktest }
  }
  const submit = mode === 'batch' ? engineApi.submitBatch : engineApi.submitLinear
  return {
    local: false,
    submit: async (b) => (await submit(b)).job_id,
    get: mode === 'batch' ? engineApi.getBatch : engineApi.getLinear,
    cancel: mode === 'batch' ? engineApi.cancelBatch : engineApi.cancelLinear,
  }
}

export type RunOutcome = { kind: 'done'; result: unknown } | { kind: 'failed'; error: string } | { kind: 'cancelled' }

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e))
const isCancelText = (text: string) => text.toLowerCase().includes('cancel')

export function useBacktestRun(roads: (mode: BacktestMode, marketId: number) => JobRoad = roadFor, intervalMs?: number) {
  const running = ref(false)
  const progress = ref(0)
  let stopPoll: (() => void) | null = null
  let current: { road: JobRoad; id: string | null; cancelled: boolean; settle: (o: RunOutcome) => void } | null = null

  const finish = (o: RunOutcome) => {
    const c = current
    if (!c) return
    current = null
    stopPoll = null
    running.value = false
    c.settle(o)
  }

  // Runs one configuration to its outcome.
  function start(cfg: RunConfig): Promise<RunOutcome> {
    if (current) cancel()
    const road = roads(cfg.mode, cfg.marketId)
    const body = cfg.mode === 'batch' ? batchRequest(cfg) : linearRequest(cfg)
    progress.value = 0
    running.value = true
    return new Promise<RunOutcome>((settle) => {
      const run = { road, id: null as string | null, cancelled: false, settle }
      current = run
      road.submit(body).then(
        (id) => {
          if (current !== run) {
            void road.cancel(id).catch(() => {}) // cancelled while it was being submitted
            return
          }
          run.id = id
          const resultKey = cfg.mode === 'batch' ? 'batch_result' : 'linear_result'
          stopPoll = pollJob(
            id,
            road.get,
            (job) => {
              if (current === run) progress.value = Math.max(0, Math.min(1, Number(job.progress) || 0))
            },
            (job) => current === run && finish({ kind: 'done', result: job[resultKey] }),
            (message) => {
              if (current !== run) return
              finish(run.cancelled || isCancelText(message) ? { kind: 'cancelled' } : { kind: 'failed', error: message || 'failed' })
            },
            intervalMs,
          )
        },
        (err) => {
          if (current !== run) return
          const text = errorText(err)
          finish(run.cancelled || isCancelText(text) ? { kind: 'cancelled' } : { kind: 'failed', error: text })
        },
      )
    })
  }

  function cancel() {
    const c = current
    if (!c) return
    c.cancelled = true
    stopPoll?.()
    if (c.id) void c.road.cancel(c.id).catch(() => {})
    finish({ kind: 'cancelled' })
  }

  // Leaving the view stops following the job; the job itself goes on.
  function dispose() {
    stopPoll?.()
    stopPoll = null
    const c = current
    current = null
    running.value = false
    if (c) c.settle({ kind: 'cancelled' })
  }

  return { running, progress, start, cancel, dispose }
}
