import { describe, expect, it } from 'vitest'
import { allowedTimeframes, buildRange, clampDateRange, filterTfOptions, useDateRange } from './dateRange'

const NOW = new Date('2026-12-16T10:00:00Z')

describe('clampDateRange', () => {
  // Expected dates counted by hand / with Python's datetime (5475 days back from the end).
  it.each([
    ['a start in 2005 rises to the first data day', '2005-03-01', '2024-06-28', '2011-01-01', '2024-06-28'],
    ['thirty years keep the end and start 5475 days before it', '1996-12-01', '2026-12-01', '2011-12-05', '2026-12-01'],
    ['a start after the end becomes the end', '2024-05-10', '2024-05-01', '2024-05-01', '2024-05-01'],
    ['an end after today becomes today', '2026-01-01', '2027-03-01', '2026-01-01', '2026-12-16'],
    ['no end means today', '2026-12-01', '', '2026-12-01', '2026-12-16'],
    ['a start that is no date goes 5475 days back', 'abc', '2026-12-16', '2011-12-20', '2026-12-16'],
    ['a day that does not exist is no date', '2024-02-30', '2026-12-16', '2011-12-20', '2026-12-16'],
    ['an end before the first data day keeps one day', '2009-01-01', '2010-06-01', '2010-06-01', '2010-06-01'],
  ])('%s', (_, start, end, wantStart, wantEnd) => {
    expect(clampDateRange(start, end, NOW)).toEqual({ startDate: wantStart, endDate: wantEnd })
  })
})

describe('quick spans', () => {
  it('"近15年" starts 5475 days before today, or on 2011-01-01 when that is later', () => {
    expect(buildRange(5475, NOW)).toEqual({ startDate: '2011-12-20', endDate: '2026-12-16' })
    expect(buildRange(5475, new Date('2024-06-01T00:00:00Z'))).toEqual({ startDate: '2011-01-01', endDate: '2024-06-01' })
    expect(buildRange(99999, NOW)).toEqual(buildRange(5475, NOW))
    expect(buildRange(30, NOW)).toEqual({ startDate: '2026-11-16', endDate: '2026-12-16' })
  })

  it('offers the eight spans in order with their catalogue keys', () => {
    const { quickDateButtons } = useDateRange()
    expect(quickDateButtons.map((q) => q.days)).toEqual([30, 90, 180, 365, 730, 1095, 1825, 5475])
    expect(quickDateButtons[7].key).toBe('backtest.dateQuick15Y')
  })
})

describe('timeframes', () => {
  it('keeps only 1d, 1h and 1m', () => {
    expect(allowedTimeframes()).toEqual(['1d', '1h', '1m'])
    expect(filterTfOptions([{ value: '1w' }, { value: '1h' }, { value: '5m' }, { value: '1d' }])).toEqual([{ value: '1h' }, { value: '1d' }])
    expect(filterTfOptions(['1m', '15m'])).toEqual(['1m'])
  })
})
