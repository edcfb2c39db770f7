import { afterEach, describe, expect, it } from 'vitest'
import { setTransport } from '../../bridge'
import { fakeTransport } from '../../bridge/fake'
import { resetReviewDashboards, useReviewDashboards } from '../../stores/reviewDashboards'
import {
  barHeight,
  cellKind,
  cellOf,
  chartData,
  columnKinds,
  columnLabel,
  fillTradeDate,
  isReviewDate,
  kpiTone,
  kpiValue,
  lastWeekday,
  linePoints,
  pieSlices,
  reorder,
  resized,
  tradeDateOf,
} from './review'

describe('column kinds and chart data', () => {
  it('reads dates, numbers and categories from the first rows, one stray value allowed', () => {
    const rows = [
      ['2024-06-27', '电子', 12, ''],
      ['2024-06-28 15:00:00', '医药', '7.5', 'x'],
      ['n/a', '银行', 3, 'y'],
    ]
    expect(columnKinds(['trade_date', 'industry', 'cnt', 'note'], rows)).toEqual(['date', 'cat', 'num', 'cat'])
  })

  it('gives bars and a ring labels from the category and a line its dates', () => {
    const columns = ['日期', '行业', '家数']
    const rows = [
      ['2024-06-27', '电子', 12],
      ['2024-06-28', '医药', 'x'],
    ]
    expect(chartData('bar', columns, rows)).toEqual({
      kind: 'items',
      items: [
        { label: '电子', value: 12, color: '#2563eb' },
        { label: '医药', value: 0, color: '#e11d48' },
      ],
    })
    expect(chartData('line', columns, rows)).toEqual({ kind: 'line', points: [{ x: '2024-06-27', y: 12 }, { x: '2024-06-28', y: 0 }] })
  })

  it('has no chart for a text-only result, no rows or a table, so such a bar falls back', () => {
    expect(chartData('bar', ['代码', '名称'], [['600519.SH', '贵州茅台']])).toBeNull()
    expect(chartData('pie', ['行业', '家数'], [])).toBeNull()
    expect(chartData('table', ['行业', '家数'], [['电子', 1]])).toBeNull()
  })

  it('keeps 16 bars and repeats the palette', () => {
    const rows = Array.from({ length: 20 }, (_, i) => [`行业${i}`, i])
    const data = chartData('bar', ['行业', '家数'], rows)
    expect(data?.kind === 'items' && [data.items.length, data.items[8].color, data.items[15].color]).toEqual([16, '#2563eb', '#65a30d'])
  })
})

describe('labels and formats', () => {
  it('names known columns and keeps Chinese and unknown ones', () => {
    expect(['zt_cnt', 'ZB_RATE', 'ts_code', '涨停家数', 'foo'].map(columnLabel)).toEqual(['涨停家数', '炸板率', '代码', '涨停家数', 'foo'])
  })

  it('formats KPI tiles by their label', () => {
    expect([
      kpiValue('涨停家数', 56),
      kpiValue('炸板率', 23.456),
      kpiValue('炸板率', 20),
      kpiValue('涨跌幅', 3.14159),
      kpiValue('中位数涨跌幅', -12.345),
      kpiValue('涨跌幅', 0),
      kpiValue('成交额亿', 1234.5678),
      kpiValue('涨停家数', null),
      kpiValue('指数', '上证指数'),
    ]).toEqual(['56', '23.5%', '20%', '+3.14%', '-12.3%', '0.00%', '1234.57', '—', '上证指数'])
    expect(['跌停家数', '涨停家数', '触及涨停', '炸板率', '封板率', '成交额'].map(kpiTone)).toEqual(['down', 'up', '', 'down', 'rate', ''])
  })

  it('formats table cells by their column', () => {
    expect(['涨跌幅', '代码', '行业', '家数', 'cnt', 'close_n', '日期'].map((l) => cellKind(l))).toEqual(['pct', 'code', 'name', 'num', '', 'num', ''])
    expect(cellOf('pct', 9.876)).toEqual({ text: '+9.88%', tone: 'up' })
    expect(cellOf('pct', -10.5)).toEqual({ text: '-10.5%', tone: 'down' })
    expect(cellOf('num', 12.3456)).toEqual({ text: '12.35', tone: '' })
    expect(cellOf('', '2024-06-28T00:00:00+08:00')).toEqual({ text: '2024-06-28', tone: '' })
    expect(cellOf('name', '<b>x</b>')).toEqual({ text: '<b>x</b>', tone: '' })
  })
})

describe('drawings', () => {
  it('places a line in its 240 × 90 box', () => {
    // high = max(1, 10) = 10, low = min(0, -5) = -5: y = 80 - 70 (v + 5) / 15
    expect(linePoints([-5, 10, 2.5])).toEqual([
      [5, 80],
      [120, 10],
      [235, 45],
    ])
    expect(linePoints([0.5])).toEqual([[120, 80 - 70 * 0.5]])
  })

  it('cuts a ring clockwise from 12 o’clock in proportion to |value|', () => {
    const slices = pieSlices([
      { label: 'a', value: 1, color: '#2563eb' },
      { label: 'b', value: -3, color: '#e11d48' },
    ])
    // a quarter: from (70, 3) to (137, 70); the rest: back to the top, the long way round
    expect(slices[0].path).toBe('M 70 3 A 67 67 0 0 1 137 70 L 111.54 70 A 41.54 41.54 0 0 0 70 28.46 Z')
    expect(slices[1].path.startsWith('M 137 70 A 67 67 0 1 1 70 3 ')).toBe(true)
    expect(pieSlices([{ label: 'z', value: 0, color: '#2563eb' }])).toEqual([])
    expect(barHeight(-4, [{ label: 'a', value: -4, color: '' }, { label: 'b', value: 2, color: '' }])).toBe(1)
    expect(barHeight(0.5, [{ label: 'a', value: 0.5, color: '' }])).toBe(0.5)
  })
})

describe('review day', () => {
  it('falls back from a Monday to the Friday before, and from Sunday too', () => {
    expect(lastWeekday(new Date(2026, 11, 14))).toBe('2026-12-11') // Monday
    expect(lastWeekday(new Date(2026, 11, 13))).toBe('2026-12-11') // Sunday
    expect(lastWeekday(new Date(2026, 11, 16))).toBe('2026-12-15') // Wednesday
  })

  it('takes only real YYYY-MM-DD dates and fills every placeholder', () => {
    expect([isReviewDate('2024-06-28'), isReviewDate('2024-02-30'), isReviewDate("2024-06-28' OR 1=1"), isReviewDate('')]).toEqual([true, false, false, false])
    expect(tradeDateOf([['2024-06-28 00:00:00']])).toBe('2024-06-28')
    expect(tradeDateOf([['garbage']])).toBe('')
    expect(fillTradeDate("a = '{{trade_date}}' AND b < '{{trade_date}}'", '2024-06-28')).toBe("a = '2024-06-28' AND b < '2024-06-28'")
  })
})

describe('layout', () => {
  it('moves the dragged module into the target place and numbers the sorts', () => {
    const list = [1, 2, 3, 4].map((id) => ({ id, sort: id * 7 }))
    expect(reorder(list, 3, 1).map((m) => [m.id, m.sort])).toEqual([
      [3, 10],
      [1, 20],
      [2, 30],
      [4, 40],
    ])
  })

  it('resizes by whole columns and rows within bounds', () => {
    expect(resized({ w: 4, h: 1 }, 260, 140, 100)).toEqual({ w: 7, h: 2 })
    expect(resized({ w: 4, h: 2 }, -900, 900, 100)).toEqual({ w: 1, h: 3 })
  })
})

describe('dashboards store', () => {
  afterEach(() => {
    setTransport(undefined)
    resetReviewDashboards()
  })

  it('keeps at least one dashboard, refuses a sixth and follows the list', async () => {
    let list = [{ id: 1, name: '市场情绪', sort: 10, created_at: 0, updated_at: 0 }]
    const calls: string[] = []
    setTransport(
      fakeTransport(async (method, args) => {
        calls.push(method)
        if (method === 'ListReviewDashboards') return list
        if (method === 'CreateReviewDashboard') {
          const id = list.length + 1
          list = [...list, { id, name: (args[0] as { name: string }).name, sort: id * 10, created_at: 0, updated_at: 0 }]
          return id
        }
        return null
      }),
    )
    const s = useReviewDashboards()
    await s.reload()
    expect(s.current.value?.name).toBe('市场情绪')
    await s.remove(1)
    expect([s.error.value, calls.includes('DeleteReviewDashboard')]).toEqual(['至少保留一套仪表盘', false])
    await s.create()
    expect([s.currentId.value, s.current.value?.name]).toEqual([2, '未命名看板'])
    for (let i = 0; i < 3; i++) await s.create()
    s.clearError()
    await s.create()
    expect([list.length, s.error.value]).toEqual([5, '最多 5 套仪表盘'])
    list = list.filter((d) => d.id !== 5)
    s.select(5)
    await s.reload()
    expect(s.currentId.value).toBe(1)
  })
})
