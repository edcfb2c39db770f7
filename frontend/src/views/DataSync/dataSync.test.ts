import { describe, expect, it, vi } from 'vitest'
import { autoSettings, createSyncChain, toggleTimeframe, toggleType, yearsRange, type SyncType } from './syncChain'
import { flushPromises } from '@vue/test-utils'

function chain(trigger = vi.fn(async () => null)) {
  const stop = vi.fn(async () => null)
  const c = createSyncChain({
    trigger,
    stop,
    localReady: async () => true,
    typeName: (t: SyncType) => t,
    text: (k: string) => k.replace('dataSync.', ''),
  })
  return { c, trigger, stop }
}

describe('sync chain', () => {
  it('runs the types in the order they were switched on, each after the last one\'s syncDone', async () => {
    const { c, trigger } = chain()
    await c.check()
    const types = toggleType(toggleType(['symbols', 'daily'], 'symbols'), 'symbols') // daily, then symbols
    expect(types).toEqual(['daily', 'symbols'])
    c.start(types, '2025-01-01', '2026-01-01')
    await flushPromises()
    expect(trigger.mock.calls.map((a) => (a as unknown as [{ sync_type: string }])[0].sync_type)).toEqual(['daily'])
    c.onDone({ sync_type: 'daily', error: '' })
    await flushPromises()
    expect(trigger.mock.calls.map((a) => (a as unknown as [{ sync_type: string }])[0].sync_type)).toEqual(['daily', 'symbols'])
    expect(trigger.mock.calls[0]).toEqual([{ exchange: 'binance', sync_type: 'daily', start_date: '2025-01-01', end_date: '2026-01-01' }])
    c.onDone({ sync_type: 'symbols', error: 'boom' })
    await flushPromises()
    expect(c.syncing.value).toBe(false)
    expect(c.log.value.slice(-2).map((l) => [l.level, l.message])).toEqual([['error', '[symbols] boom'], ['success', '✔ done']])
    expect(c.lastChainEnd.value).not.toBe('')
  })

  it('goes on after a refused start and still ends the chain as done', async () => {
    const { c } = chain(vi.fn(async () => Promise.reject(new Error('local market db unavailable in this build'))))
    await c.check()
    c.start(['symbols', 'daily'], 'a', 'b')
    await flushPromises()
    const errors = c.log.value.filter((l) => l.level === 'error').map((l) => l.message)
    expect(errors).toEqual(['[symbols] startFailed: local market db unavailable in this build', '[daily] startFailed: local market db unavailable in this build'])
    expect(c.log.value.at(-1)?.message).toBe('✔ done')
  })

  it('ignores the stopped run\'s late syncDone and starts nothing more', async () => {
    const { c, trigger, stop } = chain()
    await c.check()
    c.start(['daily', 'hourly'], 'a', 'b')
    await flushPromises()
    c.stop()
    const lines = c.log.value.length
    c.onDone({ sync_type: 'daily', error: 'context canceled' })
    await flushPromises()
    expect(stop).toHaveBeenCalledOnce()
    expect(trigger).toHaveBeenCalledOnce()
    expect(c.log.value.length).toBe(lines)
    expect(c.log.value.at(-1)).toMatchObject({ level: 'warning', message: '■ stopped' })
  })

  it('refuses to start without a type or without the engine', async () => {
    const { c, trigger } = chain()
    c.start(['daily'], 'a', 'b')
    await c.check()
    c.start([], 'a', 'b')
    expect(trigger).not.toHaveBeenCalled()
    expect(c.log.value.map((l) => l.message)).toEqual(['engineMissing', 'localEngine connected', 'pickType'])
  })

  it('keeps the latest 500 of 600 log lines, reading either spelling of the keys', () => {
    const { c } = chain()
    for (let i = 0; i < 600; i++) c.onLog(i % 2 ? { level: 'warning', message: `m${i}`, time: '10:00:00' } : { Level: 'bogus', Message: `m${i}` })
    expect(c.log.value.length).toBe(500)
    expect(c.log.value[0].message).toBe('m100')
    expect(c.log.value[0].level).toBe('info')
    expect(c.log.value[1]).toMatchObject({ level: 'warning', time: '10:00:00' })
  })

  it('takes the year ranges as UTC dates', () => {
    expect(yearsRange(2, new Date('2026-03-01T23:30:00Z'))).toEqual({ start: '2024-03-01', end: '2026-03-01' })
  })

  it('keeps the last timeframe of the automatic sync on', () => {
    expect(toggleTimeframe(['1m'], '1m')).toEqual(['1m'])
    expect(toggleTimeframe(['1d', '1m'], '1d')).toEqual(['1m'])
    expect(toggleTimeframe(['1d'], '1h')).toEqual(['1d', '1h'])
    expect(autoSettings({ enabled: true, timeframes: [] })).toEqual({ enabled: true, interval_minutes: 60, timeframes: ['1d'] })
  })
})
