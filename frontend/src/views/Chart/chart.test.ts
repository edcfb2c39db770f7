import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setTransport } from '../../bridge'
import { fakeTransport } from '../../bridge/fake'
import { useDrawings } from './drawings'
import { createReplayClock, replayInterval, replayStart } from './replay'
import { LEGACY_KEY, debounced, loadChartSettings } from './settings'

// A settings file held in memory behind GetConfig and SaveConfig.
function settingsFile(initial: Record<string, unknown>) {
  const file = { config: structuredClone(initial), saves: 0 }
  setTransport(
    fakeTransport(async (method, args) => {
      if (method === 'GetConfig') return structuredClone(file.config)
      if (method === 'SaveConfig') {
        file.saves++
        file.config = structuredClone(args[0] as Record<string, unknown>)
        return null
      }
      throw new Error(`unexpected ${method}`)
    }),
  )
  return file
}

describe('chart settings', () => {
  beforeEach(() => localStorage.clear())

  it('overlays the stored record on the defaults and mends an unknown price mode', async () => {
    const file = settingsFile({ ai_api_key: 'k', chart_analysis: { symbol: '600519.SH', period: '1h', adjMode: 'qfq', showLinks: true, initialCapital: 'x' } })
    localStorage.setItem(LEGACY_KEY, JSON.stringify({ selectedSymbol: '000001.SZ' }))
    const s = await loadChartSettings()
    expect(s).toMatchObject({ symbol: '600519.SH', period: '1h', adjMode: 'hfq', showLinks: true, showMarkers: true, initialCapital: 100000, indicators: ['MA', 'VOL', 'MACD'] })
    // With a record in the file the old storage is not read, kept, and nothing is written.
    expect(localStorage.getItem(LEGACY_KEY)).not.toBeNull()
    expect(file.saves).toBe(0)
  })

  it('takes the legacy storage once, deletes it and saves only its own key at once', async () => {
    const file = settingsFile({ ai_api_key: 'secret', theme: 'dark' })
    localStorage.setItem(
      LEGACY_KEY,
      JSON.stringify({ selectedSymbol: '600000.SH', selectedSymbolName: '浦发银行', strategyId: 7, buyTiming: 'next_close', sellTiming: 'next_open', initialCapital: 50000, other: 1 }),
    )
    const s = await loadChartSettings()
    expect(s).toMatchObject({ symbol: '600000.SH', symbolName: '浦发银行', strategyId: 7, buyTiming: 'next_close', initialCapital: 50000, period: '1d', rangeKey: 'y1' })
    expect(localStorage.getItem(LEGACY_KEY)).toBeNull()
    expect(file.saves).toBe(1)
    expect(file.config).toMatchObject({ ai_api_key: 'secret', theme: 'dark', chart_analysis: { symbol: '600000.SH', strategyId: 7 } })
    // The second opening reads the file.
    expect((await loadChartSettings()).symbol).toBe('600000.SH')
    expect(file.saves).toBe(1)
  })

  it('saves once, 600 ms after the last of a run of changes', () => {
    vi.useFakeTimers()
    const save = vi.fn()
    const d = debounced(save)
    d.schedule()
    vi.advanceTimersByTime(500)
    d.schedule()
    vi.advanceTimersByTime(599)
    expect(save).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(save).toHaveBeenCalledTimes(1)
    vi.useRealTimers()
  })
})

describe('replay', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('adds a bar every 31.25 ms at 8x and stops at the last bar', () => {
    expect(replayInterval(8)).toBe(31.25)
    const shown: number[] = []
    const ended = vi.fn()
    const clock = createReplayClock((i) => shown.push(i), ended)
    clock.speed = 8
    clock.start(1, 40)
    clock.play()
    vi.advanceTimersByTime(30)
    expect(clock.index).toBe(1)
    vi.advanceTimersByTime(2)
    expect(clock.index).toBe(2)
    vi.advanceTimersByTime(250 - 32 - 2)
    expect(clock.index).toBe(8)
    vi.advanceTimersByTime(2) // 8 intervals from the start
    expect(clock.index).toBe(9)
    vi.advanceTimersByTime(10_000)
    expect(clock.index).toBe(40)
    expect(clock.playing).toBe(false)
    expect(ended).toHaveBeenCalledTimes(1)
    expect(shown).toEqual(Array.from({ length: 40 }, (_, i) => i + 1))
  })

  it('steps back from bar 10 to show bars 1 … 9, pausing play', () => {
    const shown: [number, number][] = []
    const clock = createReplayClock((i, prev) => shown.push([i, prev]))
    clock.start(10, 50)
    clock.play()
    clock.step(-1)
    expect(clock.playing).toBe(false)
    expect(clock.index).toBe(9)
    expect(shown.at(-1)).toEqual([9, 10])
    vi.advanceTimersByTime(5000)
    expect(clock.index).toBe(9)
    clock.seek(0)
    expect(clock.index).toBe(1)
  })

  it('starts from the head or after the first visible bar, within 1 … total', () => {
    expect(replayStart('head', 30, 100)).toBe(1)
    expect(replayStart('view', 30, 100)).toBe(31)
    expect(replayStart('view', 150, 100)).toBe(100)
    expect(replayStart('view', -3, 100)).toBe(1)
  })
})

describe('drawings', () => {
  it('saves the list of three once, 300 ms after a move, for the symbol and period of the change', async () => {
    vi.useFakeTimers()
    const saves: unknown[][] = []
    setTransport(
      fakeTransport(async (method, args) => {
        if (method === 'SaveChartDrawings') saves.push(args)
        if (method === 'GetChartDrawings') return '[]'
        return null
      }),
    )
    // A chart stand-in that keeps overlays and calls their events as the library does.
    const overlays: { id: string; name: string; groupId: string; points: { timestamp: number; value: number }[]; extendData?: unknown; onDrawEnd?: () => void; onPressedMoveEnd?: () => void }[] = []
    const chart = {
      createOverlay: (o: (typeof overlays)[number]) => overlays.push({ ...o, id: `o${overlays.length}`, points: o.points ?? [] }),
      getOverlays: ({ groupId }: { groupId: string }) => overlays.filter((o) => o.groupId === groupId),
      removeOverlay: () => true,
    }
    const d = useDrawings(() => chart as never, () => ({ symbol: '600519.SH', period: '1d' }))
    for (let i = 0; i < 3; i++) {
      d.toggleTool('segment')
      const o = overlays[i]
      o.points = [{ timestamp: 1000 + i, value: 10 + i }, { timestamp: 2000 + i, value: 11 + i }]
      o.onDrawEnd?.()
      await vi.advanceTimersByTimeAsync(400)
    }
    expect(saves).toHaveLength(3)
    overlays[1].points = [{ timestamp: 5000, value: 20 }, { timestamp: 6000, value: 21 }]
    overlays[1].onPressedMoveEnd?.()
    await vi.advanceTimersByTimeAsync(299)
    expect(saves).toHaveLength(3)
    await vi.advanceTimersByTimeAsync(1)
    expect(saves).toHaveLength(4)
    const [symbol, period, json] = saves[3] as [string, string, string]
    expect([symbol, period]).toEqual(['600519.SH', '1d'])
    const list = JSON.parse(json)
    expect(list).toHaveLength(3)
    expect(list[1]).toEqual({ name: 'segment', points: [{ timestamp: 5000, value: 20 }, { timestamp: 6000, value: 21 }], extendData: null })
    vi.useRealTimers()
  })
})
