import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { analytics } from '../analytics'
import { pollJob, type PolledJob } from './poll'

function recorder() {
  const log: string[] = []
  return {
    log,
    onUpdate: (j: PolledJob) => log.push(`update ${j.status}`),
    onDone: (j: PolledJob) => log.push(`done ${j.status}`),
    onError: (m: string) => log.push(`error ${m}`),
  }
}

// A read function answering the given records (or errors) in turn.
function reads(...answers: (PolledJob | Error)[]) {
  const read = vi.fn(async (id: string) => {
    expect(id).toBe('job-1')
    const a = answers.shift()
    if (!a) throw new Error('read after the end')
    if (a instanceof Error) throw a
    return a
  })
  return read
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  vi.useRealTimers()
  location.hash = ''
})

describe('pollJob', () => {
  it('reads every 1500 ms until "done", then stops', async () => {
    const r = recorder()
    const read = reads({ status: 'pending' }, { status: 'running', progress: 0.5 }, { status: 'done', progress: 1 })
    pollJob('job-1', read, r.onUpdate, r.onDone, r.onError)
    await vi.advanceTimersByTimeAsync(0)
    expect(read).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1499)
    expect(read).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(read).toHaveBeenCalledTimes(2)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(read).toHaveBeenCalledTimes(3)
    expect(r.log).toEqual(['update pending', 'update running', 'update done', 'done done'])
  })

  it('reports a failed job by its error text, or "failed" without one', async () => {
    for (const [job, want] of [
      [{ status: 'failed', error: 'cancelled' }, 'error cancelled'],
      [{ status: 'failed', error: '' }, 'error failed'],
      [{ status: 'failed' }, 'error failed'],
    ] as const) {
      const r = recorder()
      pollJob('job-1', reads({ ...job }), r.onUpdate, r.onDone, r.onError, 10)
      await vi.advanceTimersByTimeAsync(100)
      expect(r.log).toEqual(['update failed', want])
    }
  })

  it('stops at a failed read without trying again', async () => {
    const r = recorder()
    const read = reads({ status: 'running' }, new Error('request timed out after 120 s'))
    pollJob('job-1', read, r.onUpdate, r.onDone, r.onError, 10)
    await vi.advanceTimersByTimeAsync(1000)
    expect(read).toHaveBeenCalledTimes(2)
    expect(r.log).toEqual(['update running', 'error request timed out after 120 s'])
  })

  it('answers "missing job_id" without an id', () => {
    const r = recorder()
    const read = vi.fn()
    const stop = pollJob('', read, r.onUpdate, r.onDone, r.onError)
    stop()
    expect(read).not.toHaveBeenCalled()
    expect(r.log).toEqual(['error missing job_id'])
  })

  it('drops an answer that arrives after stop, and calls nothing afterwards', async () => {
    for (const late of [{ status: 'done' }, new Error('gone')]) {
      const r = recorder()
      let release!: () => void
      const read = vi.fn(() => new Promise<PolledJob>((res, rej) => (release = () => (late instanceof Error ? rej(late) : res(late)))))
      const stop = pollJob('job-1', read, r.onUpdate, r.onDone, r.onError, 10)
      await vi.advanceTimersByTimeAsync(0)
      stop()
      release()
      await vi.advanceTimersByTimeAsync(1000)
      expect(read).toHaveBeenCalledTimes(1)
      expect(r.log).toEqual([])
    }
  })

  it('stops between reads', async () => {
    const r = recorder()
    const read = reads({ status: 'running' }, { status: 'done' })
    const stop = pollJob('job-1', read, r.onUpdate, r.onDone, r.onError, 50)
    await vi.advanceTimersByTimeAsync(10)
    stop()
    await vi.advanceTimersByTimeAsync(1000)
    expect(read).toHaveBeenCalledTimes(1)
    expect(r.log).toEqual(['update running'])
  })

  it('counts a finished job as a viewed result on the backtest routes only', async () => {
    const capture = vi.spyOn(analytics, 'capture')
    for (const hash of ['#/holding?id=3', '#/screening', '#/chart', '#/limit-up']) {
      location.hash = hash
      const r = recorder()
      pollJob('job-1', reads({ status: 'done' }), r.onUpdate, r.onDone, r.onError)
      await vi.advanceTimersByTimeAsync(0)
      expect(r.log).toEqual(['update done', 'done done'])
    }
    expect(capture.mock.calls).toEqual([
      ['backtest_result_view', { ok: true }],
      ['backtest_result_view', { ok: true }],
    ])
    capture.mockRestore()
  })
})
