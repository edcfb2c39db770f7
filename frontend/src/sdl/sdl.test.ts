import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterEach, describe, expect, it } from 'vitest'
import { nextTick, ref } from 'vue'
import { setTransport } from '../bridge'
import { fakeTransport } from '../bridge/fake'
import {
  COMPONENT_GROUPS,
  findIndicator,
  INDICATOR_GROUPS,
  nextComponentId,
  raiseComponentIds,
  resetComponentIds,
} from './catalog'
import { defaultMarketTrend, readMarketTrend, toDocumentTrend, toMarketFilter, applyMarketTrend } from './marketTrend'
import { normalizeStrategyParameters } from './parameters'
import { useMarketTrendPrefill } from './prefill'
import { cloudIdOf, cloudSyncStatusOf, markCloudSynced, strategyStore, withoutCloudMeta } from './strategyStore'
import { activeConditions, documentUniverse } from './universe'

// The engine's own sources are the reference the catalogue is held to.
// Vitest runs in frontend/.
const engine = (path: string) => readFileSync(join(process.cwd(), '..', 'engine', path), 'utf8')
const factoryNames = [...engine('indicators/factory.cc').matchAll(/^ {4}\{"([A-Z_]+)",/gm)].map((m) => m[1])
const editorKeys = new Map(
  [...engine('backtest/sdl_adapter.cc').matchAll(/Overwrite(Int|Float)\(d\.\w+, p, "(\w+)"\)/g)].map((m) => [m[2], m[1] === 'Int' ? 'int' : 'float']),
)
const lineNames = new Set([...engine('indicators/lines.cc').matchAll(/constexpr LineNames \w+\[\] = \{([^;]*)\};/g)].flatMap((m) => [...m[1].matchAll(/"(\w+)"/g)].map((x) => x[1])))
const componentKeys = new Set(
  ['backtest/sdl_adapter.cc', 'backtest/sdl_position.cc'].flatMap((f) => [...engine(f).matchAll(/"(\w+)"/g)].map((m) => m[1])),
)

// The editor-form conversion's reading of an indicator type, as the engine documents it.
function factoryName(code: string): string {
  const t = code.trim().toLowerCase()
  const aliases: Record<string, string> = { ma: 'SMA', sma: 'SMA', vol: 'VOLUME_AVG', volume_avg: 'VOLUME_AVG', boll: 'BOLLINGER' }
  return aliases[t] ?? t.toUpperCase()
}

describe('editor catalogue', () => {
  const indicators = INDICATOR_GROUPS.flatMap((g) => g.items)

  it('names every indicator of the engine factory, each once', () => {
    expect(factoryNames.length).toBe(40)
    const built = indicators.map((e) => factoryName(e.code))
    expect([...built].sort()).toEqual([...factoryNames].sort())
    expect(new Set(indicators.map((e) => e.id)).size).toBe(indicators.length)
  })

  it('gives indicator parameters under the editor keys the conversion reads, of the kind it reads', () => {
    const wrong = indicators.flatMap((e) =>
      e.parameters.filter((p) => editorKeys.get(p.name) !== p.type).map((p) => `${e.id}.${p.name}:${p.type}`),
    )
    expect(editorKeys.size).toBeGreaterThan(20)
    expect(wrong).toEqual([])
    expect(findIndicator('SAR')!.parameters.map((p) => p.name)).toEqual(['acceleration', 'maximum'])
  })

  it('names output lines the engine resolves', () => {
    const unknown = indicators.flatMap((e) => (e.outputs ?? []).filter((o) => !lineNames.has(o.key)).map((o) => `${e.id}.${o.key}`))
    expect(unknown).toEqual([])
  })

  it('gives component parameters the engine reads', () => {
    const unknown = COMPONENT_GROUPS.flatMap((g) => g.items.flatMap((c) => c.parameters.filter((p) => !componentKeys.has(p.name)).map((p) => `${c.id}.${p.name}`)))
    expect(unknown).toEqual([])
    expect(COMPONENT_GROUPS.map((g) => g.id)).toEqual(['condition', 'logic', 'signal', 'position'])
  })

  it.each([
    ['BOLLINGER', 'boll'],
    ['boll', 'boll'],
    ['DMI', 'dmi'],
    [' sma ', 'ma'],
    ['VOLUME_AVG', 'vol'],
    ['historical_volatility', 'hv'],
    ['nope', undefined],
  ])('loads a document indicator typed %s as entry %s', (type, id) => {
    expect(findIndicator(type)?.id).toBe(id)
  })

  it('numbers new components above the highest loaded id', () => {
    resetComponentIds()
    expect([nextComponentId(), nextComponentId()]).toEqual(['i1', 'i2'])
    raiseComponentIds(['i7', 'macd_1', 'i3', 12])
    expect(nextComponentId()).toBe('i8')
    resetComponentIds()
    expect(nextComponentId()).toBe('i1')
  })
})

describe('market trend', () => {
  it('defaults per market: off, the market index, close above its 20-day average', () => {
    expect(defaultMarketTrend(3)).toEqual({ enabled: false, indexSymbols: ['BTCUSDT'], combine: 'all', preset: 'close_ma', params: { ma_window: 20, direction: 'above' } })
    expect(defaultMarketTrend(1).indexSymbols).toEqual(['000300.SH'])
    expect(toMarketFilter(defaultMarketTrend(1))).toEqual({ enabled: false })
    expect(toDocumentTrend(defaultMarketTrend(1))).toBeUndefined()
  })

  it('reads a document definition, checking each parameter', () => {
    const s = readMarketTrend({ index_symbols: [' 000300.SH', '000300.SH', '', '399006.SZ'], combine: 'ANY', preset: 'MACD', params: { fast: '8', slow: 0, signal: 9.7, mode: 'dif_zero' } }, 1)
    expect(s).toEqual({ enabled: true, indexSymbols: ['000300.SH', '399006.SZ'], combine: 'any', preset: 'macd', params: { fast: 8, slow: 26, signal: 9, mode: 'dif_zero' } })
    expect(toMarketFilter(s)).toEqual({ enabled: true, index_symbols: ['000300.SH', '399006.SZ'], combine: 'any', preset: 'macd', params: { fast: 8, slow: 26, signal: 9, mode: 'dif_zero' } })
    const custom = readMarketTrend({ index_symbol: '000001.SH', components: { indicators: [] } }, 1)
    expect([custom.preset, custom.components]).toEqual(['custom', { indicators: [] }])
    expect(toDocumentTrend(custom)).toEqual({ enabled: true, index_symbol: '000001.SH', preset: 'custom', params: {}, components: { indicators: [] } })
    const legacy = readMarketTrend({ index_symbol: 'BTCUSDT', ma_window: 60, direction: 'below' }, 3)
    expect([legacy.preset, legacy.params]).toEqual(['close_ma', { ma_window: 60, direction: 'below' }])
    expect(readMarketTrend({ index_symbol: 'X', preset: 'drop_pause', params: { drop_pct: -1, pause_days: 'x' } }, 1).params).toEqual({ drop_pct: 2, pause_days: 3 })
  })

  it('reads what the engine would not apply as off', () => {
    expect(readMarketTrend({ enabled: false, index_symbol: '000300.SH' }, 1).enabled).toBe(false)
    expect(readMarketTrend({ index_symbols: [' '], preset: 'ma_cross' }, 1)).toMatchObject({ enabled: false, indexSymbols: ['000300.SH'], preset: 'ma_cross' })
    expect(readMarketTrend(null, 3)).toEqual(defaultMarketTrend(3))
  })

  it('writes itself into a document or removes itself', () => {
    const doc: Record<string, unknown> = { strategy_name: 'x', market_trend: { index_symbol: 'old' } }
    applyMarketTrend(doc, { ...defaultMarketTrend(1), enabled: true })
    expect(doc.market_trend).toEqual({ enabled: true, index_symbol: '000300.SH', preset: 'close_ma', params: { ma_window: 20, direction: 'above' } })
    applyMarketTrend(doc, defaultMarketTrend(1))
    expect('market_trend' in doc).toBe(false)
  })
})

describe('universe', () => {
  const list = [
    { field_id: 'exclude_st', params: { enabled: true } },
    { field_id: 'exclude_st', params: { enabled: false } },
    { field_id: 'market_type', params: { values: ['主板'] } },
    { field_id: 'exchange', params: { values: [] } },
    { field_id: 'price', params: { min: '', max: '20' } },
    { field_id: 'volume', params: { min: '', max: '' } },
    { field_id: 'list_date_before', params: { before: '2020-01-01' } },
    { field_id: 'keyword', params: { q: '银行' } },
    { field_id: 'quote_currency', params: { values: ['USDT'] } },
    { field_id: 'industry', params: { value: '' } },
    { field_id: 'industry', params: { value: '半导体' } },
    { field_id: '', params: { enabled: true } },
    'junk',
  ]

  it('keeps the conditions that hold something', () => {
    expect(activeConditions(list, 1).map((c) => c.field_id)).toEqual(['exclude_st', 'market_type', 'price', 'list_date_before', 'keyword', 'quote_currency', 'industry'])
  })

  it('keeps for market 3 only quote currency, change, price, volume and keyword', () => {
    expect(documentUniverse({ universe: list }, 3).map((c) => c.field_id)).toEqual(['price', 'keyword', 'quote_currency'])
    expect(documentUniverse({}, 1)).toEqual([])
  })

  it('prefills a view from the chosen strategy, else the restored setting, else the default', async () => {
    const strategy = ref<{ id: number; sdl: unknown } | null>({ id: 1, sdl: { universe: list, market_trend: { index_symbol: '000905.SH' } } })
    const target = { marketId: ref(1), conditions: ref<ReturnType<typeof activeConditions>>([]), marketTrend: ref(defaultMarketTrend(1)), restored: () => null }
    useMarketTrendPrefill(strategy, target)
    expect(target.conditions.value).toHaveLength(7)
    expect(target.marketTrend.value).toMatchObject({ enabled: true, indexSymbols: ['000905.SH'] })
    strategy.value = { id: 2, sdl: {} }
    await nextTick()
    expect([target.conditions.value, target.marketTrend.value]).toEqual([[], defaultMarketTrend(1)])
  })
})

describe('parameters and the strategy store', () => {
  afterEach(() => setTransport(undefined))

  const doc = {
    strategy_name: 's',
    components: {
      indicators: [{ id: 'i1', type: 'ma', parameters: [{ name: 'period', value: 10 }, { name: 'fast', default: 5 }, { value: 3 }] }],
      conditions: [{ id: 'i2', type: 'compare', parameters: null }],
      logics: [{ id: 'i3', type: 'and', parameters: { input_conditions: ['i2'] } }],
      signals: { entry: { id: 'i4', type: 'signal_entry', parameters: [{ name: 'trigger_condition', value: 'i3' }] } },
      position_strategies: [{ id: 'i5', type: 'stop_loss', parameters: 'x' }],
    },
  }

  it('turn every parameter table into an object, in a copy', () => {
    const out = normalizeStrategyParameters(doc)
    expect(out.components.indicators[0].parameters).toEqual({ period: 10, fast: 5 })
    expect(out.components.conditions[0].parameters).toEqual({})
    expect(out.components.logics[0].parameters).toEqual({ input_conditions: ['i2'] })
    expect(out.components.signals.entry.parameters).toEqual({ trigger_condition: 'i3' })
    expect(out.components.position_strategies[0].parameters).toEqual({})
    expect(Array.isArray(doc.components.indicators[0].parameters)).toBe(true)
  })

  it('stores documents in object form and reads records back', async () => {
    const calls: [string, unknown[]][] = []
    setTransport(
      fakeTransport(async (m, a) => {
        calls.push([m, a])
        if (m === 'CreateStrategy') return 7
        if (m === 'ListStrategies') {
          return [{ id: 7, name: 's', description: '', sdl_json: 'not json', created_at: 1700000000, updated_at: 1700000100, last_backtest_at: 0, win_rate: 55 }]
        }
        return null
      }),
    )
    expect(await strategyStore.create({ name: 's', sdl: doc })).toBe(7)
    const sent = JSON.parse((calls[0][1][0] as { sdl_json: string }).sdl_json)
    expect(sent.components.indicators[0].parameters).toEqual({ period: 10, fast: 5 })
    const [rec] = await strategyStore.list()
    expect([rec.sdl, rec.createdAt, rec.updatedAt, rec.winRate]).toEqual([{}, 1700000000000, 1700000100000, 55])
    await strategyStore.writeStats(7, { winRate: 60, sharpe: 1.2 })
    expect(calls.at(-1)).toEqual(['UpdateStrategyBacktestStats', [7, { last_backtest_at: 0, win_rate: 60, avg_return: 0, annual_return: 0, max_return: 0, max_drawdown: 0, sharpe: 1.2 }]])
  })

  it('keep the cloud bookkeeping in meta', () => {
    expect(cloudIdOf({ sdl: { meta: { cloud_id: ' 42 ' } } })).toBe('42')
    expect(cloudIdOf({ sdl: { meta: { cloud_id: '0' } } })).toBe('')
    expect(cloudSyncStatusOf({ sdl: { meta: { cloud_sync_status: 'fail' } } })).toBe('fail')
    expect(cloudSyncStatusOf({ sdl: { meta: { cloud_sync_status: 'x' } } })).toBeUndefined()
    expect(withoutCloudMeta({ a: 1, meta: { cloud_id: '1', cloud_sync_status: 'ok', cloud_sync_at: 5 } })).toEqual({ a: 1 })
    expect(withoutCloudMeta({ meta: { category: 'trend', cloud_id: '1' } })).toEqual({ meta: { category: 'trend' } })
    const marked = markCloudSynced({ meta: { category: 'trend' } }, 9)
    expect(marked.meta).toMatchObject({ category: 'trend', cloud_id: '9', cloud_sync_status: 'ok' })
    expect(typeof (marked.meta as Record<string, unknown>).cloud_sync_at).toBe('number')
  })
})
