// One poller for every job, remote or local: reads the job's status record until it is
// "done" or "failed", a read fails, or the caller stops it. The job itself goes on when a poll
// is stopped.
import { analytics, AnalyticsEvent } from '../analytics'
import { currentRoute } from '../analytics/route'

export const DEFAULT_POLL_INTERVAL_MS = 1500

export interface PolledJob {
  status?: string
  error?: string
  [key: string]: unknown
}

// Routes whose finished jobs count as a viewed backtest result.
const RESULT_ROUTES = ['backtest', 'holding', 'visual', 'limit-up']

function errorText(err: unknown): string {
  if (err instanceof Error) return err.message
  return typeof err === 'string' ? err : String(err)
}

export function pollJob<T extends PolledJob>(
  jobId: string | null | undefined,
  read: (jobId: string) => Promise<T>,
  onUpdate: (job: T) => void,
  onDone: (job: T) => void,
  onError: (message: string) => void,
  intervalMs: number = DEFAULT_POLL_INTERVAL_MS,
): () => void {
  if (!jobId) {
    onError('missing job_id')
    return () => {}
  }
  let stopped = false
  let timer: ReturnType<typeof setTimeout> | undefined
  const stop = () => {
    stopped = true
    if (timer !== undefined) clearTimeout(timer)
    timer = undefined
  }

  const tick = async () => {
    timer = undefined
    let job: T
    try {
      job = await read(jobId)
    } catch (err) {
      if (stopped) return
      stop()
      onError(errorText(err))
      return
    }
    // Stopped while the read was under way: the answer is dropped.
    if (stopped) return
    onUpdate(job)
    if (stopped) return // on-update may stop the poll itself
    if (job?.status === 'done') {
      stop()
      const route = currentRoute()
      if (RESULT_ROUTES.some((r) => route.includes(r))) analytics.capture(AnalyticsEvent.BacktestResultView, { ok: true })
      onDone(job)
    } else if (job?.status === 'failed') {
      stop()
      onError(job.error || 'failed')
    } else {
      timer = setTimeout(tick, intervalMs)
    }
  }
  void tick()
  return stop
}
