// One limit-up run at a time on the remote engine service: the symbols of the favorites or
// the server's own resolution of the filter, the submit, the shared poller with its progress
// and message, the run log and the cancel. A cancel, or a job that failed as cancelled, ends
// the run without an error.
import { ref, shallowRef } from 'vue'
import { engineApi, type JobStatusRecord, type JobSubmitted } from '../../api/engine'
import { DEFAULT_POLL_INTERVAL_MS, pollJob } from '../../api/poll'
import { favoriteSymbols } from '../../universe'
import { limitUpRequest, type LimitUpConfig } from './config'

export const LOG_LINES = 50

export interface LimitUpRoad {
  submit(body: unknown): Promise<JobSubmitted>
  get(id: string): Promise<JobStatusRecord>
  cancel(id: string): Promise<unknown>
  favorites(): Promise<string[]>
}

export const remoteRoad: LimitUpRoad = {
  submit: (body) => engineApi.submitLimitUp(body),
  get: (id) => engineApi.getLimitUp(id),
  cancel: (id) => engineApi.cancelLimitUp(id),
  favorites: favoriteSymbols,
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : String(e))
const pad = (n: number) => String(n).padStart(2, '0')
const clock = (d: Date) => `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`

// The text shown for a failure: a filter that leaves nothing gets the page's own advice.
export function shownError(text: string): string {
  return /no symbols/i.test(text) ? '未找到符合条件的股票，请调整筛选条件' : text
}

export function useLimitUpRun(road: LimitUpRoad = remoteRoad, { intervalMs = DEFAULT_POLL_INTERVAL_MS, now = () => new Date() } = {}) {
  const running = ref(false)
  const resolving = ref(false)
  const error = ref('')
  const progress = ref(0)
  const message = ref('')
  const result = shallowRef<unknown>(null)
  const jobId = ref('')
  const cancelled = ref(false)
  const log = ref<string[]>([])
  const symbolCount = ref(0)

  let stopPoll: (() => void) | null = null
  let seq = 0 // the current run; answers of an older one are dropped

  function say(text: string) {
    const next = [...log.value, `[${clock(now())}] ${text}`]
    log.value = next.length > LOG_LINES ? next.slice(-LOG_LINES) : next
  }

  function fail(text: string) {
    running.value = false
    resolving.value = false
    stopPoll = null
    if (cancelled.value || /cancel/i.test(text)) return
    error.value = shownError(text || 'failed')
    say(`ERR: ${error.value}`)
  }

  // `previewCount` is the page's preview of the filter (null when unknown).
  async function start(cfg: LimitUpConfig, previewCount: number | null): Promise<void> {
    if (running.value) return
    const run = ++seq
    error.value = ''
    result.value = null
    progress.value = 0
    message.value = ''
    log.value = []
    jobId.value = ''
    cancelled.value = false
    running.value = true
    resolving.value = true
    symbolCount.value = 0

    let favorites: string[] = []
    if (cfg.symbolScope === 'favorites') {
      try {
        favorites = await road.favorites()
      } catch (e) {
        if (run === seq) fail(errorText(e))
        return
      }
      if (run !== seq || cancelled.value) return
      if (!favorites.length) {
        running.value = false
        resolving.value = false
        error.value = '自选股为空，请先在行情页添加收藏'
        return
      }
      symbolCount.value = favorites.length
      resolving.value = false
      say(`已加载 ${favorites.length} 只股票`)
    } else {
      symbolCount.value = previewCount ?? 0
      say('正在解析标的列表…')
    }

    say('提交任务...')
    let id: string
    try {
      id = String((await road.submit(limitUpRequest(cfg, favorites)))?.job_id ?? '')
    } catch (e) {
      if (run === seq) fail(errorText(e))
      return
    }
    if (run !== seq || cancelled.value) {
      // Cancelled while it was being submitted: the job must not run on unseen.
      if (id) void road.cancel(id).catch(() => {})
      return
    }
    jobId.value = id
    say(`Job ${id}`)
    stopPoll = pollJob(
      id,
      road.get,
      (job) => {
        if (run !== seq) return
        resolving.value = false
        progress.value = Math.round((Number(job.progress) || 0) * 100)
        const text = typeof job.message === 'string' ? job.message : ''
        if (text && text !== message.value) say(text)
        message.value = text
      },
      (job) => {
        if (run !== seq) return
        stopPoll = null
        result.value = job.limit_up_result ?? {}
        running.value = false
        resolving.value = false
        say('回测完成')
      },
      (text) => run === seq && fail(text),
      intervalMs,
    )
  }

  function cancel() {
    if (!running.value) return
    cancelled.value = true
    stopPoll?.()
    stopPoll = null
    if (jobId.value) void road.cancel(jobId.value).catch(() => {})
    running.value = false
    resolving.value = false
    say('已取消')
  }

  // Leaving the page stops following the job; the job itself goes on.
  function dispose() {
    seq++
    stopPoll?.()
    stopPoll = null
    running.value = false
  }

  return { running, resolving, error, progress, message, result, jobId, cancelled, log, symbolCount, start, cancel, dispose }
}

export type LimitUpRun = ReturnType<typeof useLimitUpRun>
