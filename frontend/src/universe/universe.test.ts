import { afterEach, describe, expect, it, vi } from 'vitest'
import { setTransport } from '../bridge'
import { fakeTransport } from '../bridge/fake'
import { encodeFilterQuery, favoriteSymbols, previewFavoriteSymbols, previewFilteredSymbols } from '.'

describe('encodeFilterQuery', () => {
  it.each([
    [
      'switch, chips and a half-open range',
      [
        { field_id: 'exclude_st', params: { enabled: true } },
        { field_id: 'exchange', params: { values: ['SSE', 'SZSE'] } },
        { field_id: 'change_pct', params: { min: -5, max: '' } },
      ],
      'exclude_st=1&exchange=SSE%2CSZSE&min_change_pct=-5',
    ],
    ['a switched-off exclude_st and chips without values', [{ field_id: 'exclude_st', params: { enabled: false } }, { field_id: 'exchange', params: { values: [] } }], ''],
    [
      'every range kind, the date, and a later condition overwriting an earlier one in its first place',
      [
        { field_id: 'price', params: { min: '3', max: '50' } },
        { field_id: 'total_market_cap', params: { min: '100', max: null } },
        { field_id: 'float_market_cap', params: { max: '80' } },
        { field_id: 'volume', params: { min: '0' } },
        { field_id: 'list_date_before', params: { before: '20200101' } },
        { field_id: 'price', params: { min: '4', max: '' } },
        { field_id: 'market_type', params: { values: ['创业板'] } },
        { field_id: 'quote_currency', params: { values: ['USDT'] } },
      ],
      'min_price=4&max_price=50&min_total_mv=100&max_circ_mv=80&min_volume=0&list_date_before=20200101&market_type=%E5%88%9B%E4%B8%9A%E6%9D%BF&quote_currency=USDT',
    ],
    ['conditions without a field or of another kind', [{ params: { enabled: true } }, { field_id: 'keyword', params: { keyword: 'bank' } }], ''],
  ])('%s', (_, conditions, want) => expect(encodeFilterQuery(conditions as never)).toBe(want))
})

describe('previews', () => {
  afterEach(() => {
    vi.unstubAllGlobals()
    setTransport(undefined)
  })

  const serve = (body: unknown) => {
    const urls: string[] = []
    vi.stubGlobal('fetch', async (url: string) => {
      urls.push(url)
      return new Response(JSON.stringify(body), { status: 200 })
    })
    return urls
  }

  it('asks for page 1 of market 1 without filter keys for an empty filter, and reads "code" and "display_name"', async () => {
    const urls = serve({ code: 0, data: { data: [{ code: '600000.SH', display_name: '浦发银行' }, { name: 'no symbol' }], total_count: 1200 } })
    const p = await previewFilteredSymbols([], 5)
    expect(new URL(urls[0]).pathname + new URL(urls[0]).search).toBe('/api/v2/market/symbols?market_id=1&page=1&page_size=5')
    expect(p).toEqual({ total: 1200, samples: [{ symbol: '600000.SH', name: '浦发银行' }] })
  })

  it('adds the encoded filter and counts the rows when the answer has no total', async () => {
    const urls = serve({ code: 0, data: { symbols: [{ symbol: 'A', name: 'a' }, { symbol: 'B', name: 'b' }] } })
    const p = await previewFilteredSymbols([{ field_id: 'exclude_st', params: { enabled: true } }])
    expect(urls[0]).toMatch(/\?market_id=1&page=1&page_size=10&exclude_st=1$/)
    expect(p.total).toBe(2)
  })

  it('previews the market-1 favorites, and nothing when they cannot be read', async () => {
    const favs = [{ symbol: 'A', name: 'a', market_id: 1 }, { symbol: 'B', name: '', market_id: 1 }, { symbol: 'C', name: 'c', market_id: 1 }]
    const asked: unknown[] = []
    setTransport(fakeTransport(async (m, args) => (asked.push([m, ...args]), favs)))
    expect(await favoriteSymbols()).toEqual(['A', 'B', 'C'])
    expect(await previewFavoriteSymbols(2)).toEqual({ total: 3, samples: [{ symbol: 'A', name: 'a' }, { symbol: 'B', name: '' }] })
    expect(asked[0]).toEqual(['ListFavorites', 1])
    setTransport(fakeTransport(async () => Promise.reject(new Error('user db not initialized'))))
    expect(await previewFavoriteSymbols()).toEqual({ total: 0, samples: [] })
  })
})
