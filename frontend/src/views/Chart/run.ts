// One visual-backtest job for the chart page: market 1 goes to the remote engine service,
// market 3 to the local engine, and both are followed by the shared job poller.
import { engineApi, type JobSubmitted } from '../../api/engine'
import { pollJob } from '../../api/poll'
import { CancelVisualBacktest, GetVisualBacktestJob, SubmitVisualBacktest, type VisualBacktestResult, type VisualJobStatus, type VisualRequest } from '../../bridge'

export const POLL_MS = 1200

export interface VisualRunHandlers {
  progress(percent: number): void
  done(result: VisualBacktestResult | undefined): void
  failed(message: string): void
}

export interface VisualRun {
  cancel(): void
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e))

export function startVisualRun(marketId: number, req: VisualRequest, on: VisualRunHandlers): VisualRun {
  const local = marketId === 3
  let stopPoll: (() => void) | null = null
  let jobId = ''
  let cancelled = false
  const body: VisualRequest = local
    ? { ...req, market_id: 3, granularity: req.granularity ?? req.precision, commission: req.commission ?? 0.001, slippage: req.slippage ?? 0 }
    : { ...req, market_id: marketId }
  type Polled = VisualJobStatus & Record<string, unknown>
  const read = (id: string) => (local ? GetVisualBacktestJob(id) : engineApi.getVisual<VisualJobStatus>(id)) as Promise<Polled>

  const submit = local ? SubmitVisualBacktest(body) : engineApi.submitVisual<JobSubmitted>(body).then((r) => r?.job_id)
  submit.then(
    (id) => {
      if (cancelled) {
        if (id) void (local ? CancelVisualBacktest(id) : engineApi.cancelVisual(id)).catch(() => undefined)
        return
      }
      jobId = id ?? ''
      stopPoll = pollJob<Polled>(
        jobId,
        read,
        (job) => on.progress(Math.round((Number(job.progress) || 0) * 100)),
        (job) => on.done(job.visual_result),
        (msg) => on.failed(msg),
        POLL_MS,
      )
    },
    (e) => {
      if (!cancelled) on.failed(errorText(e))
    },
  )
  return {
    cancel() {
      cancelled = true
      stopPoll?.()
      if (jobId) void (local ? CancelVisualBacktest(jobId) : engineApi.cancelVisual(jobId)).catch(() => undefined)
    },
  }
}
