// The replay clock: which bar the chart shows up to (1 … total), played at 4 × speed bars a
// second. Ticks keep to a fixed schedule from the moment play starts, so a fast speed keeps its
// rate even when the browser rounds timer delays.
export const REPLAY_SPEEDS = [1, 2, 4, 8] as const

export const replayInterval = (speed: number) => 1000 / (4 * speed)

// The first bar shown: bar 1 from the start, else the one after the first visible bar.
export function replayStart(from: 'head' | 'view', firstVisible: number, total: number): number {
  if (from === 'head' || total < 1) return 1
  return Math.min(total, Math.max(1, Math.trunc(firstVisible) + 1))
}

export interface ReplayClock {
  readonly index: number
  readonly total: number
  readonly playing: boolean
  speed: number
  start(index: number, total: number): void
  play(): void
  pause(): void
  step(delta: number): void
  seek(index: number): void
  stop(): void
}

// `show(index, previous)` is told each new position; `ended` when play reaches the last bar.
export function createReplayClock(show: (index: number, previous: number) => void, ended: () => void = () => {}): ReplayClock {
  let index = 0
  let total = 0
  let playing = false
  let speed = 1
  let timer: ReturnType<typeof setTimeout> | undefined
  let origin = 0
  let ticks = 0

  const clear = () => {
    if (timer !== undefined) clearTimeout(timer)
    timer = undefined
  }
  const moveTo = (next: number) => {
    const prev = index
    index = Math.min(total, Math.max(1, next))
    if (index !== prev) show(index, prev)
  }
  const schedule = () => {
    ticks++
    const due = origin + ticks * replayInterval(speed)
    timer = setTimeout(tick, Math.max(0, due - Date.now()))
  }
  function tick() {
    timer = undefined
    if (!playing) return
    moveTo(index + 1)
    if (index >= total) {
      playing = false
      ended()
      return
    }
    schedule()
  }
  const restart = () => {
    clear()
    origin = Date.now()
    ticks = 0
    schedule()
  }

  return {
    get index() {
      return index
    },
    get total() {
      return total
    },
    get playing() {
      return playing
    },
    get speed() {
      return speed
    },
    set speed(v: number) {
      speed = v > 0 ? v : 1
      if (playing) restart()
    },
    start(at, n) {
      clear()
      playing = false
      total = Math.max(0, n)
      index = 0
      moveTo(at)
    },
    play() {
      if (playing || total < 1) return
      if (index >= total) moveTo(1)
      playing = true
      restart()
    },
    pause() {
      playing = false
      clear()
    },
    step(delta) {
      this.pause()
      moveTo(index + delta)
    },
    seek(at) {
      this.pause()
      moveTo(at)
    },
    stop() {
      this.pause()
      index = 0
      total = 0
    },
  }
}
