import { describe, expect, it } from 'vitest'
import { defaultLimitUpConfig, limitUpFigures, limitUpRequest, minuteReasons, PRESETS, readLimitUpConfig } from './config'

describe('limit-up request', () => {
  const base = defaultLimitUpConfig(new Date(2026, 2, 15))

  it('converts the rates and probabilities and switches the index filter off as 0', () => {
    const body = limitUpRequest({ ...base, indexDropOn: false, indexDrop: 3.5 })
    expect(body).toMatchObject({
      market_id: 1, symbols: [], start_date: '2025-03-15', end_date: '2026-03-15', limit_up_pct: 9.5,
      commission_pct: 0.025, stamp_tax_pct: 0.1, gap_fill_prob: 0.2, seal_fill_prob: 1, position_ratio: 0.2,
      index_drop_filter_pct: 0, random_seed: 42, minute_freq: '1min',
    })
    expect(body).not.toHaveProperty('filter_query')
    expect(limitUpRequest(base).index_drop_filter_pct).toBe(2)
    expect(limitUpRequest({ ...base, symbolScope: 'favorites' }, ['600000.SH']).symbols).toEqual(['600000.SH'])
  })

  it('asks for minute bars only when a rule needs them', () => {
    const daily = { ...base, ...PRESETS.aggressive }
    expect(minuteReasons(daily)).toEqual([])
    expect(limitUpRequest({ ...daily, timeFilter: 'no_gap' }).minute_freq).toBe('none')
    expect(minuteReasons({ ...daily, boardType: 'D', timeFilter: 'pm', zhaStop: 2, timeClose: '14:50' }).map((r) => r.key)).toEqual([
      'limitUp.reasonPattern', 'limitUp.reasonSealTime', 'limitUp.reasonZhaStop', 'limitUp.reasonTimeClose',
    ])
    expect(minuteReasons(base)[0].values).toEqual({ type: '纯封板' })
  })

  it('reads the stored copy over the defaults and an older symbol list as the favorites', () => {
    const now = new Date(2026, 2, 15)
    expect(readLimitUpConfig(JSON.stringify({ selectedSymbols: ['600000.SH'], stopLoss: 6, holdDays: '9' }), now)).toMatchObject({ symbolScope: 'favorites', stopLoss: 6, holdDays: 10 })
    expect(readLimitUpConfig(JSON.stringify({ selectedSymbols: ['600000.SH'], filterConditions: [] }), now).symbolScope).toBe('all')
    expect(readLimitUpConfig('{oops', now)).toEqual(defaultLimitUpConfig(now))
  })
})

describe('limit-up figures', () => {
  it('takes the total return from the curve when the summary lacks it, and weights the seal rate by trades', () => {
    const f = limitUpFigures({
      summary: { win_rate_pct: 55 },
      results: [{ total_trades: 3, seal_rate_pct: 80 }, { total_trades: 1, seal_rate_pct: 40 }],
      equity_curve: [{ date: '2024-01-02', equity: 100000 }, { date: '2024-06-28', equity: 106000 }, { date: '2024-12-31', equity: 112000 }],
    })
    expect(f.totalReturn?.toFixed(2)).toBe('12.00')
    expect(f.sealRate).toBe(70)
    expect(f.trades).toBe(4)
    expect(f.winRate).toBe(55)
    expect(limitUpFigures({ summary: { total_return_pct: 3 }, equity_curve: [{ equity: 1 }, { equity: 2 }] }).totalReturn).toBe(3)
  })
})
