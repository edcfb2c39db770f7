import { describe, expect, it } from 'vitest'
import { daysBetween, formatDateLabel, formatShortDate, inDateRange, normalizeDateKey, toDateKey } from './dates'
import { countBucket, formatPrice, formatPricePair } from './numbers'
import { addMultipleText, canAdd, countActionable, hitPhase, isActionable, targetAddLevel, type Hit } from './signals'

describe('date functions', () => {
  it('read dates, timestamps and nothing', () => {
    expect(toDateKey(new Date(2024, 2, 5, 23, 59))).toBe('2024-03-05')
    expect(normalizeDateKey('2024-03-05 14:30:00')).toBe('2024-03-05')
    expect(normalizeDateKey(new Date(2024, 0, 9).getTime())).toBe('2024-01-09')
    expect(normalizeDateKey('')).toBe('')
    expect(normalizeDateKey('soon')).toBe('')
    expect(formatDateLabel('2024-03-05T14:30:00+08:00')).toBe('3月5日')
    expect(formatDateLabel('2024-03-05T14:30:00+08:00', 'en')).toBe('3/5')
    expect(formatDateLabel('')).toBe('—')
    expect(formatShortDate('2024-11-20')).toBe('11/20')
  })

  it('count days and ranges against the latest date', () => {
    expect(daysBetween('2024-02-27', '2024-03-01')).toBe(3)
    expect(daysBetween('', '2024-03-01')).toBe(Infinity)
    expect(inDateRange('2024-03-01', 'week', '2024-03-08')).toBe(true)
    expect(inDateRange('2024-02-29', 'week', '2024-03-08')).toBe(false)
    expect(inDateRange('2024-02-08', 'month', '2024-03-08')).toBe(true)
    expect(inDateRange('2024-03-08 10:00:00', 'today', '2024-03-08')).toBe(true)
    expect(inDateRange('2024-03-08', 'today', '')).toBe(false)
  })
})

const hit = (signal: string, extra: Partial<Hit> = {}): Hit => ({ signal, symbol: 'A', time: '2024-03-08 15:00:00', ...extra })

describe('signal functions', () => {
  const heldA = (task: string, symbol: string) => task === 't1' && symbol === 'A'
  const level = (n: number) => () => ({ pyramid_level: n })

  it('read phases and add levels', () => {
    expect(['preview', 'expired', 'applied', 'confirmed', '', undefined].map((status) => hitPhase({ status }))).toEqual([
      'preview', 'expired', 'applied', 'confirmed', 'confirmed', 'confirmed',
    ])
    expect(targetAddLevel(hit('add'))).toBe(2)
    expect(targetAddLevel(hit('add', { indicator_values: { add_level: 3 } }))).toBe(3)
    expect(addMultipleText(hit('add', { indicator_values: { add_mult: 2 } }))).toBe('2')
    expect(addMultipleText(hit('add', { indicator_values: { add_frac: 0.15, first_frac: 0.1 } }))).toBe('1.5')
    expect(addMultipleText(hit('add'))).toBe('')
  })

  it('count a held exit, not a held entry, and an add only below its level', () => {
    expect(isActionable(hit('entry'), 't1', heldA, level(1))).toBe(false)
    expect(isActionable(hit('entry'), 't2', heldA, level(1))).toBe(true)
    expect(isActionable(hit('exit'), 't1', heldA, level(1))).toBe(true)
    expect(isActionable(hit('exit'), 't2', heldA, level(1))).toBe(false)
    const add3 = hit('add', { indicator_values: { add_level: 3 } })
    expect(isActionable(add3, 't1', heldA, level(2))).toBe(true)
    expect(isActionable(add3, 't1', heldA, level(3))).toBe(false)
    expect(canAdd({ pyramid_level: 1 }, { ...add3, status: 'applied' })).toBe(false)
    expect(isActionable({ ...hit('exit'), status: 'preview' }, 't1', heldA, level(1))).toBe(false)
  })

  it('count only the actionable hits of the latest date', () => {
    const groups = {
      t1: [hit('entry'), hit('exit'), hit('exit', { time: '2024-03-07 15:00:00' }), hit('add', { indicator_values: { add_level: 3 } })],
      t2: [hit('entry', { symbol: 'B' }), hit('entry', { symbol: 'C', status: 'expired' })],
    }
    expect(countActionable(groups, '2024-03-08', heldA, level(2))).toBe(3) // t1 exit and add, t2 entry B
    expect(countActionable(groups, '2024-03-07', heldA, level(2))).toBe(1)
    expect(countActionable(groups, '', heldA, level(2))).toBe(3) // the newest day of the hits stands in
    expect(countActionable({}, '', heldA, level(2))).toBe(0)
  })
})

describe('number functions', () => {
  it('bucket counts', () => {
    expect([0, -1, NaN, 1, 2, 3, 5, 6, 10, 11].map(countBucket)).toEqual(['0', '0', '0', '1-2', '1-2', '3-5', '3-5', '6-10', '6-10', '10+'])
    expect(countBucket('4')).toBe('0')
  })

  it.each([
    [1234.5, 1, '1,234.50'],
    [0.123456, 1, '0.12'],
    [null, 1, '--'],
    ['x', 3, '--'],
    [0, 3, '0.00'],
    [65432.109, 3, '65,432.11'],
    [12.3, 3, '12.30'],
    [1.23456789, 3, '1.2346'],
    [0.5, 3, '0.50'],
    [0.0123456789, 3, '0.012346'],
    [0.00001234567, 3, '0.00001235'],
    [0.0000001234567, 3, '0.0000001235'],
    [-2.5, 3, '-2.50'],
  ])('formats %s in market %i as %s', (value, market, want) => {
    expect(formatPrice(value, market)).toBe(want)
  })

  it('pairs prices', () => {
    expect(formatPricePair(10, 9.8)).toBe('10.00 (9.80)')
    expect(formatPricePair(10, 10.001)).toBe('10.00')
    expect(formatPricePair(0, 9.8)).toBe('9.80')
    expect(formatPricePair(10, null)).toBe('10.00')
    expect(formatPricePair(null, undefined)).toBe('—')
  })
})
