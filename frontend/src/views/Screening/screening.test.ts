import { describe, expect, it } from 'vitest'
import {
  buildScreeningRequest,
  elapsedText,
  exportCsv,
  exportFileName,
  filterHits,
  indicatorLines,
  isIntradayNow,
  parseSymbols,
  readSavedConfig,
  warmupDays,
} from './screening'

const docWith = (...periods: unknown[]) => ({
  components: { indicators: periods.map((p, i) => ({ id: `i${i}`, type: 'MA', parameters: { period: p } })) },
})

describe('custom pool', () => {
  it('splits at a comma and blank, a full-width comma and a line break', () => {
    expect(parseSymbols('600519.SH, 000001.SZ，300750.SZ\n')).toEqual(['600519.SH', '000001.SZ', '300750.SZ'])
    expect(parseSymbols(' \n ,， ')).toEqual([])
  })
})

describe('warm-up', () => {
  it.each([
    [docWith(20, 60), 180],
    [docWith(5, 10), 120],
    [{ components: { indicators: [] } }, 120],
    [{}, 120],
    // the older list form of a parameter table counts as well
    [{ components: { indicators: [{ id: 'a', parameters: [{ name: 'period', value: 70 }] }] } }, 210],
  ])('%j gives %d days', (doc, days) => {
    expect(warmupDays(doc)).toBe(days)
  })
})

describe('request', () => {
  const base = {
    symbols: ['600519.SH'],
    marketId: 1,
    conditions: [],
    startDate: '2024-01-02',
    endDate: '2024-06-28',
    today: '2026-12-16',
    doc: docWith(60),
    marketFilter: { enabled: false },
  }

  it('asks about today in mode last_bar whatever the date fields hold', () => {
    const req = buildScreeningRequest({ ...base, signalMode: 'last_bar' })
    expect([req.start_date, req.end_date, req.ref_date]).toEqual(['2026-12-16', '2026-12-16', '2026-12-16'])
    expect(req).toMatchObject({ timeframe: '1d', signal_mode: 'last_bar', warmup_days: 180, market_id: 1, market_filter: { enabled: false } })
    expect('filter_query' in req).toBe(false)
  })

  it('asks about the end date in mode any_bar and carries the filter query', () => {
    const req = buildScreeningRequest({
      ...base,
      signalMode: 'any_bar',
      conditions: [{ field_id: 'exclude_st', params: { enabled: true } }],
    })
    expect([req.end_date, req.ref_date]).toEqual(['2024-06-28', '2024-06-28'])
    expect(req.filter_query).toBe('exclude_st=1')
  })
})

describe('intraday hint on the exchange clock', () => {
  it.each([
    ['2026-12-16T01:15:00Z', true], // Wednesday 09:15 in Shanghai
    ['2026-12-16T01:14:00Z', false],
    ['2026-12-16T06:59:00Z', true],
    ['2026-12-16T07:00:00Z', false], // 15:00 excluded
    ['2026-12-19T03:00:00Z', false], // Saturday
    ['2026-12-20T17:30:00Z', false], // Monday 01:30 in Shanghai, Sunday on the machine
    ['2026-12-21T01:30:00Z', true],
  ])('%s → %s', (at, want) => {
    expect(isIntradayNow(new Date(at))).toBe(want)
  })
})

describe('figures and values', () => {
  it('writes the elapsed time', () => {
    expect([elapsedText(undefined), elapsedText(850), elapsedText(12345)]).toEqual(['-', '850ms', '12.3s'])
  })

  it('lists numeric values sorted, without the lower-case twin of a price key', () => {
    expect(indicatorLines({ rsi: 28.123456, Close: 10, close: 10, volume: 5, ma: null })).toEqual(['Close: 10.0000', 'rsi: 28.1235', 'volume: 5.0000'])
  })

  it('searches symbols and names ignoring case', () => {
    const hits = [
      { symbol: '600519.SH', name: '贵州茅台', matched_date: '2024-06-28', indicator_values: {} },
      { symbol: 'BTCUSDT', name: 'Bitcoin', matched_date: '2024-06-28', indicator_values: {} },
    ]
    expect(filterHits(hits, 'btc').map((h) => h.symbol)).toEqual(['BTCUSDT'])
    expect(filterHits(hits, '茅台').map((h) => h.symbol)).toEqual(['600519.SH'])
  })
})

describe('saved configuration', () => {
  it('reads an older pool "filter" as the whole market and drops wrong kinds', () => {
    expect(readSavedConfig('{"poolMode":"filter","signalMode":"x","manualSymbols":"A","selectedStrategyId":"3"}')).toEqual({ poolMode: 'all', manualSymbols: 'A' })
    expect(readSavedConfig('not json')).toEqual({})
  })
})

describe('CSV export', () => {
  const headers = { symbol: '代码', name: '名称', date: '信号日期' }

  it('writes the columns of every indicator in order of first appearance', () => {
    const text = exportCsv(
      [
        { symbol: '600519.SH', name: '贵州茅台', matched_date: '2024-06-28', indicator_values: { ma: 1700.5, rsi: 28.123456 } },
        { symbol: '000001.SZ', name: '', matched_date: '2024-06-27', indicator_values: { rsi: -3.5, kdj: 80 } },
      ],
      headers,
    )
    expect(text).toBe('\ufeff代码,名称,信号日期,ma,rsi,kdj\n600519.SH,贵州茅台,2024-06-28,1700.5000,28.1235,\n000001.SZ,,2024-06-27,,-3.5000,80.0000')
  })

  it('quotes a name with a comma and defuses a text that a spreadsheet would run', () => {
    const text = exportCsv(
      [
        { symbol: 'AAA', name: 'Foo, Inc. "A"', matched_date: '2024-06-28', indicator_values: {} },
        { symbol: '=HYPERLINK("x")', name: '-2+3', matched_date: '@now', indicator_values: {} },
      ],
      headers,
    )
    const lines = text.slice(1).split('\n')
    expect(lines[1]).toBe('AAA,"Foo, Inc. ""A""",2024-06-28')
    expect(lines[2]).toBe(`"'=HYPERLINK(""x"")",'-2+3,'@now`)
  })

  it('names the file after the end date', () => {
    expect([exportFileName('2024-06-28'), exportFileName('')]).toEqual(['screening_2024-06-28.csv', 'screening_export.csv'])
  })
})
