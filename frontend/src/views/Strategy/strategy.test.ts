import { describe, expect, it } from 'vitest'
import { findComponent, findIndicator, type ComponentEntry, type IndicatorEntry } from '../../sdl/catalog'
import type { Strategy } from '../../sdl/strategyStore'
import { cloudItemFigures, COPY_FAILED, ensureLocalCopy, type CloudDeps } from './cloud'
import { cloudBody, createdCloudId } from './cloudCopy'
import { createEditorModel } from './editor/editorModel'
import { positionPlan } from './editor/positionPlan'
import { jsonTokens } from './editor/sdlTokens'
import { readImport } from './importDoc'

const indicator = (id: string) => findIndicator(id) as IndicatorEntry
const component = (id: string) => findComponent(id) as ComponentEntry

describe('strategy editor', () => {
  it('names a second instance of an indicator with 2 and treats a removed reference as unset', () => {
    const m = createEditorModel()
    const ma1 = m.addIndicator(indicator('ma'))
    const ma2 = m.addIndicator(indicator('ma'))
    expect([ma1.id, ma2.id]).toEqual(['i1', 'i2'])
    expect(ma2.name).toBe(`${ma1.name}2`)

    const cmp = m.addComponent(component('compare'))
    m.setParam(cmp.id, 'left', ma1.id)
    m.setParam(cmp.id, 'right', ma2.id)
    m.setParam(cmp.id, 'right_multiplier', 1.5)
    expect(m.preview(cmp)).toBe(`${ma1.name} > ${ma2.name}×1.5`)
    const entry = m.addComponent(component('signal_entry'))
    m.setParam(entry.id, 'trigger_condition', cmp.id)
    expect(m.completeness().ready).toBe(true)
    expect(m.state.tab).toBe('signal')

    m.remove(ma1.id)
    expect(cmp.config.left).toBe('i1') // left as it was
    expect(m.preview(cmp)).toBe(`i1 > ${ma2.name}×1.5`)
    expect(m.issues(cmp)).toEqual(['未设左侧'])
    expect(m.completeness().ready).toBe(false)

    // A trigger naming a removed condition is no trigger.
    m.remove(cmp.id)
    expect(m.issues(entry)).toEqual(['未设触发条件'])
    expect(m.preview(entry)).toBe(`触发: ${cmp.id}`)
  })

  it('needs a logic step only with two or more conditions', () => {
    const m = createEditorModel()
    const rsi = m.addIndicator(indicator('rsi'))
    const low = m.addComponent(component('in_range'))
    m.setParam(low.id, 'indicator', rsi.id)
    const entry = m.addComponent(component('signal_entry'))
    m.setParam(entry.id, 'trigger_condition', low.id)
    const logic = () => m.completeness().steps.find((s) => s.layer === 'logic')!
    expect(logic()).toMatchObject({ done: true, optional: true })
    expect(m.completeness().ready).toBe(true)

    const up = m.addComponent(component('rising'))
    m.setParam(up.id, 'indicator', rsi.id)
    expect(logic()).toMatchObject({ done: false, optional: false })
    expect(m.completeness().ready).toBe(false)

    const and = m.addComponent(component('and'))
    m.setParam(and.id, 'input_conditions', [low.id, up.id])
    expect(m.preview(and)).toBe(`${low.name} 且 ${up.name}`)
    expect(m.completeness().ready).toBe(true)
  })

  it('loads older condition types into the catalogue form and builds them back', () => {
    const m = createEditorModel()
    m.load({
      strategy_name: 'x',
      components: {
        indicators: [{ id: 'i4', type: 'SMA', parameters: [{ name: 'period', value: 10 }] }, { id: 'i9', type: 'nope' }],
        conditions: [
          { id: 'i5', type: 'cond_falling', parameters: { indicator_id: 'i4' } },
          { id: 'i6', type: 'cond_compare', parameters: { left_operand: 'Close', operator: '<', right_operand: 'i4' } },
          { id: 'i7', type: 'cond_crossover', parameters: { fast_line: 'i4', slow_line: 'Close', cross_type: 'crossunder' } },
        ],
        logics: [{ id: 'i8', type: 'logic_and', parameters: { input_conditions: ['i5', 'i6'] } }],
        signals: { entry: { id: 'i3', type: 'signal_entry', parameters: { trigger_condition: 'i8' } } },
      },
      meta: { category: 'trend' },
    })
    const falling = m.state.instances.i5
    expect(falling.entry.id).toBe('rising')
    expect(falling.config).toEqual({ indicator: 'i4', lookback: 5, direction: 'down', min_pct: 0 })
    expect(m.preview(falling)).toBe('MA 均线 5根回落')
    expect(m.state.instances.i6.config).toMatchObject({ left: 'Close', op: '<', right: 'i4' })
    expect(m.state.instances.i7.entry.id).toBe('cross_under')
    expect('cross_type' in m.state.instances.i7.config).toBe(false)
    expect(m.state.layers).toEqual({ indicator: ['i4'], condition: ['i5', 'i6', 'i7'], logic: ['i8'], signal: ['i3'], position: [] })
    // New ids continue above the document's.
    expect(m.addComponent(component('signal_exit')).id).toBe('i10')

    const doc = m.build({ name: '策略', category: 'trend' }) as { components: Record<string, unknown>; meta: unknown }
    expect((doc.components.indicators as unknown[])[0]).toEqual({ id: 'i4', type: 'MA', name: 'MA 均线', parameters: { period: 10 } })
    expect(Object.keys(doc.components.signals as object)).toEqual(['entry', 'exit'])
    expect(doc.meta).toEqual({ category: 'trend' })
  })

  it('refuses a strategy without an entry signal', () => {
    const m = createEditorModel()
    expect(m.validate().errors).toEqual(['至少需要一个指标组件', '策略缺少入场信号'])
    m.addIndicator(indicator('ma'))
    m.addComponent(component('signal_exit'))
    const v = m.validate()
    expect(v.errors).toEqual(['策略缺少入场信号'])
    expect(v.warnings).toEqual(['「离场信号」尚未设置触发条件'])
  })
})

describe('position plan', () => {
  const inverse = (p: Record<string, unknown>) =>
    positionPlan('position_inverse_pyramid', { initial_position_mode: 'PERCENT', level_count: 4, position_multiplier: 1.5, ...p })

  it('cannot buy a lot with 0.1 % of the account', () => {
    const plan = inverse({ initial_position: 0.001, max_total_position: 1 })
    expect(plan.firstBuy).toBeCloseTo(100)
    expect(plan.lotPriceLimit).toBeCloseTo(1)
    expect(plan.errors).toEqual(['按默认资金 10 万估算，首仓约 ¥100，买不起一手（需股价 ≲ ¥5）'])
  })

  it('plans 10 % and three add-ons growing by 1.5, and caps them at the maximum total', () => {
    // 10000 + 15000 + 22500 + 33750 = 81250 of 100000.
    const whole = inverse({ initial_position: 0.1, max_total_position: 1 })
    expect(whole.reserve).toBeCloseTo(71250)
    expect(whole.lotPriceLimit).toBeCloseTo(100)
    expect([whole.errors, whole.warnings]).toEqual([[], []])
    expect(whole.summary).toBe('首仓 10.0%（¥10000）· 预留加仓 71.3% · 合计 81.3% · 约可买一手 ≤¥100')

    const half = inverse({ initial_position: 0.1, max_total_position: 0.5 })
    expect(half.reserve).toBeCloseTo(40000)
    expect(half.errors).toEqual([])
    expect(half.warnings).toEqual(['计划加仓合计约 81%，超过上限 50%，实际只会保留部分加仓预留'])
  })

  it('reports bad parameters', () => {
    expect(positionPlan('position_pyramid', { initial_position_mode: 'FIXED', level_count: 0, position_decay: 1.2 }).errors).toEqual([
      '加仓层数至少为 1',
      '首次建仓金额必须大于 0',
      '仓位递减比例须在 0–1 之间',
      '按当前参数首仓资金为 0，无法买入任何股票',
    ])
    expect(inverse({ initial_position: 0.6, max_total_position: 0.5 }).errors).toEqual(['首次建仓已超过最大总仓位，请调低首仓或提高最大总仓位'])
    expect(inverse({ initial_position: 0.02 }).warnings).toEqual(['首仓偏紧：约可买一手股价 ≤ ¥20 的股票，中高价股可能仍无法成交'])
  })
})

describe('SDL preview', () => {
  it('cuts the JSON into tokens that rejoin to it, markup included as text', () => {
    const doc = { strategy_name: '<img src=x onerror=alert(1)>', n: -1.5, on: true, none: null, list: [1, 'a"b'] }
    const tokens = jsonTokens(doc)
    expect(tokens.map((t) => t.text).join('')).toBe(JSON.stringify(doc, null, 2))
    const kinds = Object.fromEntries(tokens.filter((t) => t.kind !== 'punct').map((t) => [t.text, t.kind]))
    expect(kinds).toMatchObject({ '"strategy_name"': 'key', '"<img src=x onerror=alert(1)>"': 'string', '-1.5': 'number', true: 'boolean', null: 'null', '"a\\"b"': 'string' })
  })
})

describe('import dialog', () => {
  it.each([
    ['', '  ', '请粘贴 SDL 内容'],
    ['', '{"a":', 'JSON 格式无效：'],
    ['', '{"strategy_name":"x"}', '无效的 SDL 格式（缺少 components 或 indicators）'],
    ['', '[1]', '无效的 SDL 格式（缺少 components 或 indicators）'],
    ['', '{"components":{}}', '请输入策略名称'],
    ['', `${'['.repeat(100)}${']'.repeat(100)}`, 'JSON 格式无效：嵌套超过 64 层'],
  ])('refuses %j %j', (name, text, error) => {
    const r = readImport(name, text)
    expect(r.ok).toBe(false)
    expect(r.ok ? '' : r.error).toContain(error)
  })

  it('takes the field name, else the document name', () => {
    expect(readImport('', '{"strategy_name":" 均线 ","components":{}}')).toMatchObject({ ok: true, name: '均线' })
    expect(readImport('我的', '{"strategy_name":"均线","components":{}}')).toMatchObject({ ok: true, name: '我的' })
  })
})

describe('cloud strategies', () => {
  it.each([
    [{ bt_annual: 5, metrics: { annual_return: 6 }, annual_return: 7 }, 'annualReturn', 5],
    [{ metrics: { annual_return: 6 }, backtest: { annual_return: 8 } }, 'annualReturn', 6],
    [{ backtest: { annual_return: 8 }, annual_return: 7 }, 'annualReturn', 8],
    [{ avg_return: 2 }, 'annualReturn', 2],
    [{ metrics: { best_return: 3 }, backtest: { max_return: 4 } }, 'bestReturn', 3],
    [{ backtest: { best_return: 4 }, max_return: 9 }, 'bestReturn', 4],
    [{ bt_winrate: '55', win_rate: 60 }, 'winRate', 55],
    [{ backtest: { max_drawdown: 12 } }, 'maxDrawdown', 12],
    [{ sharpe: 1.1 }, 'sharpe', 1.1],
    [{ created_at: '2026-01-02', backtest: { backtest_at: 5 } }, 'lastBacktestAt', '2026-01-02'],
    [{ metrics: { backtest_at: 5 } }, 'lastBacktestAt', 5],
  ])('%j gives %s %j', (item, key, want) => {
    expect(cloudItemFigures(item)[key as keyof ReturnType<typeof cloudItemFigures>]).toEqual(want)
  })

  function fakeCloud(entry: Record<string, unknown>, single: unknown) {
    const created: { name: string; sdl: unknown }[] = []
    const stats: unknown[] = []
    const records = new Map<number, Strategy>()
    const deps: CloudDeps = {
      list: async () => [entry],
      get: async () => single,
      update: async () => null,
      remove: async () => null,
      store: {
        async create(input) {
          const id = created.push({ name: input.name, sdl: input.sdl })
          records.set(id, { id, name: input.name, description: '', sdl: input.sdl as Record<string, unknown>, createdAt: 0, updatedAt: 0, lastBacktestAt: 0 })
          return id
        },
        update: async () => null,
        get: async (id) => records.get(id) ?? null,
        async writeStats(_id, s) {
          stats.push(s)
          return null
        },
      },
    }
    return { deps, created, stats }
  }

  it('imports a strategy once, fetching its document when the list leaves it out', async () => {
    const item = { id: 7, name: '云端均线', bt_annual: 12, updated_at: 1765000000123 }
    const cloud = fakeCloud(item, { data: { name: '云端均线', sdl_json: '{"components":{"indicators":[]}}' } })
    const locals: Strategy[] = []
    const first = await ensureLocalCopy(item, locals, cloud.deps)
    expect(first.created).toBe(true)
    expect(cloud.created[0].sdl).toMatchObject({ components: { indicators: [] }, meta: { cloud_id: '7', cloud_sync_status: 'ok' } })
    expect(cloud.stats[0]).toMatchObject({ lastBacktestAt: 1765000000, annualReturn: 12, winRate: 0 })
    locals.push(first.copy)
    const second = await ensureLocalCopy(item, locals, cloud.deps)
    expect([second.created, second.copy.id, cloud.created.length]).toEqual([false, first.copy.id, 1])
  })

  it('fails when neither the list nor the single strategy has a document', async () => {
    const cloud = fakeCloud({ id: 8 }, { data: { name: 'x' } })
    await expect(ensureLocalCopy({ id: 8 }, [], cloud.deps)).rejects.toThrow(COPY_FAILED)
    expect(cloud.created).toEqual([])
  })

  it('sends a document without the cloud keys and reads the created id', () => {
    const body = cloudBody({
      name: 'a',
      description: '',
      sdl: { components: {}, meta: { cloud_id: '3', cloud_sync_status: 'ok', cloud_sync_at: 1 } },
      stats: { lastBacktestAt: 1, annualReturn: 5, maxReturn: 9 },
      marketId: 3,
    })
    expect(body).toEqual({ name: 'a', description: '', sdl_json: '{"components":{}}', market_id: 3, source: 'desktop', bt_annual: 5, bt_best: 9 })
    expect([createdCloudId({ data: { id: 4 } }), createdCloudId({ strategy_id: 'x5' }), createdCloudId({ strategy: { id: 6 } })]).toEqual(['4', 'x5', '6'])
  })
})
