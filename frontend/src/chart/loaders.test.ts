import { afterEach, describe, expect, it } from 'vitest'
import { setTransport } from '../bridge'
import { fakeTransport } from '../bridge/fake'
import { loadDrawings, loadKline, saveDrawings } from './loaders'

describe('loaders', () => {
  afterEach(() => setTransport(undefined))

  it('asks GetKline with the engine address and fills in what the answer leaves out', async () => {
    const asked: unknown[][] = []
    const answers: unknown[] = [null, { symbol: '600000.SH', name: '浦发银行', precision: '1d', truncated: true, bars: [{ time: '2024-03-01' }, 'x'] }]
    setTransport(fakeTransport(async (m, args) => (asked.push([m, ...args]), answers.shift())))
    const q = { symbol: '600000.sh', precision: '1d', start: '2024-01-01', end: '2024-03-01' }
    expect(await loadKline(q)).toEqual({ symbol: '600000.sh', name: '', precision: '1d', truncated: false, bars: [] })
    expect(asked[0][0]).toBe('GetKline')
    expect(asked[0][1]).toMatchObject({ symbol: '600000.sh', precision: '1d', start: '2024-01-01', end: '2024-03-01', engine_url: expect.stringMatching(/^https?:\/\/.*[^/]$/) })
    const full = await loadKline(q)
    expect(full).toMatchObject({ name: '浦发银行', truncated: true, bars: [{ time: '2024-03-01' }] })
  })

  it('reads drawings leniently and saves "[]" for none', async () => {
    const answers: unknown[] = ['[{"name":"segment"}]', 'not json', '{"a":1}']
    const saved: unknown[][] = []
    setTransport(fakeTransport(async (m, args) => (m === 'SaveChartDrawings' ? (saved.push(args), null) : answers.shift())))
    expect(await loadDrawings('A', '1d')).toEqual([{ name: 'segment' }])
    expect(await loadDrawings('A', '1d')).toEqual([])
    expect(await loadDrawings('A', '1d')).toEqual([])
    await saveDrawings('A', '1d', [])
    await saveDrawings('A', '1d', [{ name: 'rect' }])
    expect(saved).toEqual([['A', '1d', '[]'], ['A', '1d', '[{"name":"rect"}]']])
  })
})
