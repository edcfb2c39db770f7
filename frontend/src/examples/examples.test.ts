import { afterEach, describe, expect, it, vi } from 'vitest'
import { setTransport } from '../bridge'
import { fakeTransport } from '../bridge/fake'
import type { StrategyRecord } from '../bridge'
import { createAppI18n } from '../i18n'
import {
  canonicalExampleName,
  cardColourClass,
  cardDrawdownPercent,
  cardFullDate,
  cardShortDate,
  cardSignedPercent,
  displayMeta,
  displayStats,
  EXAMPLE_STRATEGIES,
  exampleByName,
  STRATEGY_CATEGORIES,
} from '.'

// Fresh module state (the page-wide dismissed set and the running seeding) for every test.
async function load() {
  vi.resetModules()
  const bridge = await import('../bridge')
  const fake = await import('../bridge/fake')
  const examples = await import('.')
  return { bridge, fake, examples }
}

// The program's strategy records and settings file, as the bound methods keep them.
function program(initial: { strategies?: Partial<StrategyRecord>[]; config?: Record<string, unknown> } = {}) {
  let nextId = 1
  const strategies: StrategyRecord[] = (initial.strategies ?? []).map((s) => ({
    id: nextId++,
    name: '',
    description: '',
    sdl_json: '{}',
    created_at: 1,
    updated_at: 1,
    last_backtest_at: 0,
    ...s,
  }))
  let config: Record<string, unknown> = { language: 'zh', theme: 'light', ...initial.config }
  const calls: [string, unknown[]][] = []
  const answers: Record<string, (a: unknown[]) => unknown> = {
    ListStrategies: () => strategies.map((s) => ({ ...s })),
    CreateStrategy: (a) => {
      const input = a[0] as StrategyRecord
      const id = nextId++
      strategies.push({ id, name: input.name, description: input.description, sdl_json: input.sdl_json, created_at: 2, updated_at: 2, last_backtest_at: 0 })
      return id
    },
    UpdateStrategy: (a) => {
      const input = a[0] as StrategyRecord
      Object.assign(strategies.find((s) => s.id === input.id)!, { name: input.name, description: input.description, sdl_json: input.sdl_json })
      return null
    },
    DeleteStrategy: (a) => {
      const i = strategies.findIndex((s) => s.id === a[0])
      if (i >= 0) strategies.splice(i, 1)
      return null
    },
    UpdateStrategyBacktestStats: (a) => {
      Object.assign(strategies.find((s) => s.id === a[0])!, a[1])
      return null
    },
    GetConfig: () => structuredClone(config),
    SaveConfig: (a) => void (config = structuredClone(a[0] as Record<string, unknown>)),
  }
  const transport = fakeTransport(async (m, a) => {
    calls.push([m, a])
    // Answers arrive later, as the program's do, so that overlapping runs interleave.
    await new Promise((r) => setTimeout(r, 1))
    if (!answers[m]) throw new Error(`unexpected ${m}`)
    return answers[m](a)
  })
  return {
    transport,
    strategies,
    calls,
    config: () => config,
    count: (m: string) => calls.filter(([c]) => c === m).length,
    names: () => strategies.map((s) => s.name),
  }
}

const sdlOf = (name: string) => structuredClone(exampleByName(name)!.sdl)
const SEPT_3 = 1788364800 // date -d '2026-09-03T00:00:00+08:00' +%s

afterEach(() => vi.restoreAllMocks())

describe('example catalogue', () => {
  it('holds the three documents in the editor form', () => {
    expect(EXAMPLE_STRATEGIES.map((e) => e.name)).toEqual(['缩量守住·量能腰斩', '黄金坑·RSI20反包', '主力吸筹·3倍温和放量'])
    for (const e of EXAMPLE_STRATEGIES) {
      expect(e.stats.lastBacktestAt).toBe(SEPT_3)
      expect(e.sdl).toMatchObject({ strategy_type: 'quant', version: '3.0.0', meta: { is_example: true, level: 'beginner' } })
      const c = e.sdl.components as Record<string, unknown[]> & { signals: Record<string, unknown> }
      expect(Object.keys(c.signals)).toEqual(['entry'])
      // Every input of the logic and the entry's trigger name a component of the document.
      const ids = new Set([...c.indicators, ...c.conditions, ...c.logics].map((x) => (x as { id: string }).id))
      const logic = c.logics[0] as { id: string; type: string; parameters: { input_conditions: string[] } }
      expect(logic.type).toBe('and')
      for (const id of logic.parameters.input_conditions) expect(ids.has(id)).toBe(true)
      expect((c.signals.entry as { parameters: unknown }).parameters).toEqual({ trigger_condition: logic.id, direction: 'long' })
    }
    const rsi = EXAMPLE_STRATEGIES[1].sdl.components as Record<string, unknown[]>
    expect(rsi.conditions[1]).toEqual({ id: 'i10', type: 'in_range', name: '近5日已回调', parameters: { indicator: 'i8', mode: 'below', threshold: -5, upper: 70 } })
    const vol = EXAMPLE_STRATEGIES[0].sdl.components as Record<string, unknown[]>
    expect(vol.conditions[3]).toEqual({ id: 'i9', type: 'compare', name: '跌幅不到1', parameters: { op: '>', right_multiplier: 1, left: 'pct_chg', right: '-1' } })
    expect(STRATEGY_CATEGORIES.map((c) => c.id)).toEqual(['all', 'trend', 'oscillate', 'volume', 'combo', 'advanced'])
    const t = createAppI18n('zh').global.t
    expect(STRATEGY_CATEGORIES.map((c) => t(c.labelKey))).toEqual(['全部', '趋势', '震荡', '量价', '组合', '进阶'])
  })

  it('finds the example of a name, an earlier name or none', () => {
    const cases: [string, string][] = [
      ['黄金坑·RSI20反包', '黄金坑·RSI20反包'],
      ['RSI小于20当日收阳', '黄金坑·RSI20反包'],
      ['天价放量·5倍放量突破', '缩量守住·量能腰斩'],
      ['成交量3倍涨幅小于1', '主力吸筹·3倍温和放量'],
      ['MA双均线交叉（示例）', ''],
      ['我的策略', ''],
      ['toString', ''],
    ]
    for (const [name, canonical] of cases) {
      expect(canonicalExampleName(name), name).toBe(canonical)
      expect(exampleByName(name)?.name ?? '', name).toBe(canonical)
    }
  })

  it('overlays the card metadata and falls back on the example\'s statistics', () => {
    expect(displayMeta({ name: '5倍放量筛选', sdl: { meta: { category: 'combo' } } })).toEqual({
      is_example: true,
      level: 'beginner',
      teach: '热度退去后价守住',
      category: 'combo',
      descKey: 'strategy.packVol5Desc',
      styleKey: 'strategy.styleSteady',
    })
    expect(displayMeta({ name: '我的策略', sdl: {} })).toBeUndefined()
    expect(displayMeta({ name: '我的策略', sdl: { meta: { category: 'trend' } } })).toEqual({ category: 'trend' })
    const t = createAppI18n('zh').global.t
    expect(t('strategy.packRsi20Desc')).toBe('RSI跌入20后收阳，近5日先回调，涨幅不到5%，倒金字塔加仓')

    expect(displayStats({ name: '黄金坑·RSI20反包', lastBacktestAt: 0, winRate: 50 })).toEqual({
      lastBacktestAt: SEPT_3,
      winRate: 50,
      avgReturn: 0.6,
      maxReturn: 31.6,
      maxDrawdown: 18.4,
      sharpe: 0.35,
      annualReturn: 0.6,
    })
    // The average return stands in for a missing annual return before the example's.
    expect(displayStats({ name: '黄金坑·RSI20反包', lastBacktestAt: 100, avgReturn: 2 })).toMatchObject({ lastBacktestAt: 100, annualReturn: 2 })
    expect(displayStats({ name: '我的策略', lastBacktestAt: 0 })).toBeUndefined()
    expect(displayStats({ name: '我的策略', lastBacktestAt: 0, sharpe: 1 })).toEqual({ lastBacktestAt: 0, sharpe: 1 })
  })
})

describe('card formats', () => {
  it('format dates, percents and their colour', () => {
    const ms = new Date(2024, 2, 5, 10).getTime()
    const dates: [unknown, string, string][] = [
      [0, '', ''],
      [undefined, '', ''],
      ['', '', ''],
      [ms / 1000, '3/5', '2024-03-05'],
      [ms, '3/5', '2024-03-05'],
      ['2024-11-07 15:00:00', '11/7', ''],
      ['not a date', '', ''],
      [Number.NaN, '', ''],
    ]
    for (const [v, short, full] of dates) {
      expect(cardShortDate(v), String(v)).toBe(short)
      expect(cardFullDate(v), String(v)).toBe(full)
    }
    expect(cardDrawdownPercent(-12.4)).toBe('-12.4%')
    expect(cardDrawdownPercent(12.4)).toBe('-12.4%')
    expect(cardDrawdownPercent(0)).toBe('0.0%')
    expect(cardDrawdownPercent(undefined)).toBe('—')
    expect(cardSignedPercent(0)).toBe('0.0%')
    expect(cardSignedPercent(3)).toBe('+3.0%')
    expect(cardSignedPercent(-0.34)).toBe('-0.3%')
    expect(cardSignedPercent(-0.04)).toBe('0.0%')
    expect(cardSignedPercent('3')).toBe('—')
    expect([cardColourClass('-12.4%'), cardColourClass('+3.0%'), cardColourClass('0.0%'), cardColourClass('—'), cardColourClass('')]).toEqual(['hq-dn', 'hq-up', 'hq-up', '', ''])
  })
})

describe('seeding', () => {
  it('imports the three examples with their statistics on a first start, then does nothing', async () => {
    const { bridge, examples } = await load()
    const p = program()
    bridge.setTransport(p.transport)
    expect(await examples.seedDefaultStrategies()).toEqual({ imported: 3, skipped: 0, removed: 0, upgraded: 0, total: 3 })
    expect(p.names()).toEqual(['缩量守住·量能腰斩', '黄金坑·RSI20反包', '主力吸筹·3倍温和放量'])
    expect(p.config()).toMatchObject({ demo_strategies_seeded: true, demo_strategies_seed_version: 6, language: 'zh' })
    expect(p.strategies[0]).toMatchObject({
      last_backtest_at: SEPT_3,
      win_rate: 31,
      avg_return: 0.1,
      annual_return: 0.1,
      max_return: 20.8,
      max_drawdown: 12.4,
      sharpe: -0.34,
    })
    expect(JSON.parse(p.strategies[1].sdl_json)).toEqual(sdlOf('黄金坑·RSI20反包'))

    p.calls.length = 0
    expect(await examples.seedDefaultStrategiesIfNeeded()).toEqual({ seeded: 0, upgraded: 0, skipped: true })
    expect(p.calls.map(([m]) => m)).toEqual(['ListStrategies', 'GetConfig'])
  })

  it('keeps a dismissed example away across versions until includeDismissed', async () => {
    const { bridge, examples } = await load()
    const p = program()
    bridge.setTransport(p.transport)
    await examples.seedDefaultStrategies()
    await examples.rememberDismissedDefault('RSI小于20当日收阳') // an earlier name counts
    await examples.rememberDismissedDefault('我的策略')
    expect(p.config().dismissed_default_strategies).toEqual(['黄金坑·RSI20反包'])
    await examples.rememberDismissedDefault('黄金坑·RSI20反包')
    expect(p.config().dismissed_default_strategies).toEqual(['黄金坑·RSI20反包'])
    p.strategies.splice(1, 1)

    // A later page life reads the settings file alone; the catalogue version changed meanwhile.
    const later = await load()
    later.bridge.setTransport(p.transport)
    p.config().demo_strategies_seed_version = 5
    expect(await later.examples.seedDefaultStrategies()).toMatchObject({ imported: 0, skipped: 3 })
    expect(p.names()).not.toContain('黄金坑·RSI20反包')
    expect(await later.examples.seedDefaultStrategies({ includeDismissed: true })).toMatchObject({ imported: 1, skipped: 2 })
    expect(p.names()).toContain('黄金坑·RSI20反包')
  })

  it('upgrades an unchanged copy under an earlier name with its universe, leaves an edited one alone', async () => {
    const { bridge, examples } = await load()
    const universe = [{ field_id: 'exclude_st', params: { enabled: true } }, { field_id: 'price', params: { min: '', max: '' } }]
    const edited = sdlOf('黄金坑·RSI20反包')
    ;(edited.components as { indicators: { parameters: Record<string, number> }[] }).indicators[0].parameters.period = 6
    const p = program({
      strategies: [
        { name: '5倍放量筛选', description: '旧说明', sdl_json: JSON.stringify({ ...sdlOf('缩量守住·量能腰斩'), universe }) },
        { name: 'RSI小于20当日收阳', description: '我的', sdl_json: JSON.stringify(edited) },
        { name: 'MA双均线交叉（示例）', description: '用户自己建的' },
        { name: '我的策略', sdl_json: '{"x":1}' },
      ],
      config: { demo_strategies_seeded: true, demo_strategies_seed_version: 5 },
    })
    bridge.setTransport(p.transport)
    expect(await examples.seedDefaultStrategies()).toEqual({ imported: 1, skipped: 2, removed: 1, upgraded: 1, total: 3 })
    expect(p.names()).toEqual(['缩量守住·量能腰斩', 'RSI小于20当日收阳', '我的策略', '主力吸筹·3倍温和放量'])
    const upgraded = p.strategies[0]
    expect(upgraded.description).toBe('成交量不到10日均量一半，收阳站上5日线，涨跌幅-1%～3%')
    expect(JSON.parse(upgraded.sdl_json)).toEqual({ ...sdlOf('缩量守住·量能腰斩'), universe: [universe[0]] })
    expect(upgraded.win_rate).toBe(31)
    expect(p.strategies[1]).toMatchObject({ description: '我的', sdl_json: JSON.stringify(edited), last_backtest_at: 0 })
    expect(p.strategies[2].sdl_json).toBe('{"x":1}')
  })

  it('keeps the cloud link of an unchanged copy and does not count it as upgraded', async () => {
    const { bridge, examples } = await load()
    const sdl = sdlOf('主力吸筹·3倍温和放量')
    ;(sdl.meta as Record<string, unknown>).cloud_id = 'c-42'
    ;(sdl.meta as Record<string, unknown>).cloud_sync_status = 'ok'
    ;(sdl.meta as Record<string, unknown>).cloud_sync_at = 1700000000000
    const example = exampleByName('主力吸筹·3倍温和放量')!
    const p = program({
      strategies: [
        { name: example.name, description: example.description, sdl_json: JSON.stringify(sdl) },
        { name: '成交量3倍涨幅小于1', description: 'x', sdl_json: JSON.stringify(sdl) }, // a second copy is not the example's
      ],
      config: { demo_strategies_seeded: true, demo_strategies_seed_version: 6 },
    })
    bridge.setTransport(p.transport)
    expect(await examples.seedDefaultStrategies()).toMatchObject({ imported: 2, upgraded: 0 })
    expect(JSON.parse(p.strategies[0].sdl_json)).toEqual(sdl)
    expect(p.strategies[1].name).toBe('成交量3倍涨幅小于1')
    expect(p.count('UpdateStrategy')).toBe(0)

    // Renamed under an earlier name, it is upgraded and still keeps its cloud keys.
    p.strategies[0].name = '成交量3倍涨幅小于1'
    p.strategies.splice(1, 1)
    expect(await examples.seedDefaultStrategies()).toMatchObject({ upgraded: 1 })
    expect(p.strategies[0].name).toBe(example.name)
    expect(JSON.parse(p.strategies[0].sdl_json).meta).toMatchObject({ cloud_id: 'c-42', cloud_sync_status: 'ok', cloud_sync_at: 1700000000000 })
  })

  it('runs once at a time, so two pages opening together create each example once', async () => {
    const { bridge, examples } = await load()
    const p = program()
    bridge.setTransport(p.transport)
    const [a, b, c] = await Promise.all([
      examples.seedDefaultStrategies(),
      examples.seedDefaultStrategiesIfNeeded(),
      examples.seedDefaultStrategies({ forceStats: true }),
    ])
    expect(a.imported).toBe(3)
    expect(b).toEqual({ seeded: 3, upgraded: 0, skipped: false })
    expect(c.imported).toBe(0)
    expect(p.names()).toHaveLength(3)
    expect(p.count('CreateStrategy')).toBe(3)
  })

  it('reports a failed listing without throwing; a failed statistics write or settings save is only logged', async () => {
    const { bridge, fake, examples } = await load()
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    bridge.setTransport(fake.fakeTransport(async () => Promise.reject(new Error('engine unavailable'))))
    expect(await examples.seedDefaultStrategiesIfNeeded()).toEqual({ seeded: 0, skipped: true, error: 'engine unavailable' })
    expect(log).toHaveBeenCalledWith('seedDefaultStrategiesIfNeeded failed', expect.anything())

    const p = program()
    const failing = new Set(['UpdateStrategyBacktestStats', 'SaveConfig'])
    bridge.setTransport(fake.fakeTransport((m, a) => (failing.has(m) ? Promise.reject(new Error('disk full')) : p.transport.call(m, a))))
    expect(await examples.seedDefaultStrategies()).toMatchObject({ imported: 3 })
    expect(log).toHaveBeenCalledWith('applySeedStats failed', expect.anything())
    expect(log).toHaveBeenCalledWith('save seed version failed', expect.anything())
  })
})

// The imported helpers above come from the first module instance; keep the transport of the
// shared bridge quiet for them.
setTransport(fakeTransport(async () => null))
