import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createVuetify } from 'vuetify'
import { createAppI18n } from '../../i18n'
import { handleStrategyLowQualityError, isStrategyLowQualityError, useStrategyLowQuality } from './lowQuality'
import { restoredWidth, splitBounds } from './split'
import StrategyLowQualityDialog from './StrategyLowQualityDialog.vue'
import AdjPriceNote from './AdjPriceNote.vue'
import SegmentedToggle from './SegmentedToggle.vue'
import WorkbenchDateField from './WorkbenchDateField.vue'
import WorkbenchDateRange from './WorkbenchDateRange.vue'
import WorkbenchSplit from './WorkbenchSplit.vue'

const plugins = (lang: 'zh' | 'en' = 'zh') => [createVuetify(), createAppI18n(lang)]

describe('WorkbenchSplit', () => {
  afterEach(() => localStorage.clear())

  it('takes a stored width only within its bounds', () => {
    const narrow = splitBounds(false)
    const wide = splitBounds(true)
    expect([narrow.min, narrow.max, narrow.initial]).toEqual([320, 560, 380])
    expect([wide.max, wide.initial]).toEqual([640, 420])
    expect(restoredWidth('500', narrow)).toBe(500)
    expect(restoredWidth('600', narrow)).toBe(380) // above the maximum: ignored
    expect(restoredWidth('600', wide)).toBe(600)
    expect(restoredWidth('319', narrow)).toBe(380)
    expect(restoredWidth('wide', narrow)).toBe(380)
    expect(restoredWidth('', narrow)).toBe(380)
  })

  it('drags within the bounds and stores the width when the mouse is released', async () => {
    localStorage.setItem('split-test', '9999')
    const w = mount(WorkbenchSplit, { props: { storageKey: 'split-test' }, slots: { aside: 'A', default: 'M' }, global: { plugins: plugins() } })
    const aside = () => (w.get('[data-split-aside]').element as HTMLElement).style.width
    expect(aside()).toBe('380px')
    await w.get('[data-split-handle]').trigger('mousedown', { button: 0, clientX: 100 })
    expect(document.body.style.cursor).toBe('col-resize')
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 1000 }))
    await flushPromises()
    expect(aside()).toBe('560px')
    expect(localStorage.getItem('split-test')).toBe('9999') // not until the release
    window.dispatchEvent(new MouseEvent('mouseup'))
    expect(localStorage.getItem('split-test')).toBe('560')
    expect(document.body.style.cursor).toBe('')
    w.unmount()
  })
})

describe('WorkbenchDateRange', () => {
  it('emits the clamped pair when a change leaves the bounds, and both dates of a quick span', async () => {
    const w = mount(WorkbenchDateRange, {
      props: { startDate: '2005-01-04', endDate: '2024-06-28' },
      global: { plugins: plugins() },
    })
    expect(w.emitted('update:startDate')?.at(-1)).toEqual(['2011-01-01'])
    expect(w.emitted('update:endDate')).toBeUndefined() // the end was fine
    expect(w.text()).toContain('开始日期 — 结束日期')
    expect(w.text()).toContain('近15年')
    await w.get('[data-quick="30"]').trigger('click')
    const start = w.emitted('update:startDate')!.at(-1)![0] as string
    const end = w.emitted('update:endDate')!.at(-1)![0] as string
    expect((Date.parse(end) - Date.parse(start)) / 86_400_000).toBe(30)
  })
})

describe('WorkbenchDateField', () => {
  it('replaces a date below the minimum by the minimum', async () => {
    const w = mount(WorkbenchDateField, { props: { modelValue: '2020-01-01' }, global: { plugins: plugins() } })
    await w.get('input').setValue('2008-05-05')
    await w.get('input').setValue('2019-03-04')
    expect(w.emitted('update:modelValue')).toEqual([['2011-01-01'], ['2019-03-04']])
  })
})

describe('small parts', () => {
  it('AdjPriceNote tells the price basis of its variant', () => {
    const adj = mount(AdjPriceNote, { global: { plugins: plugins() } })
    expect(adj.text()).toContain('价格口径：后复权')
    expect(adj.find('.mdi-chart-timeline-variant').exists()).toBe(true)
    const raw = mount(AdjPriceNote, { props: { variant: 'raw' }, global: { plugins: plugins('en') } })
    expect(raw.text()).toContain('Price basis: unadjusted')
    expect(raw.find('.mdi-currency-cny').exists()).toBe(true)
  })

  it('SegmentedToggle emits the clicked item', async () => {
    const items = [{ value: '1d', label: '日线' }, { value: '1h', label: '小时' }]
    const w = mount(SegmentedToggle, { props: { modelValue: '1d', items }, global: { plugins: plugins() } })
    await w.get('[data-segment="1h"]').trigger('click')
    expect(w.emitted('update:modelValue')).toEqual([['1h']])
  })
})

describe('strategy low-quality refusal', () => {
  it('is recognised by any of its three markers', () => {
    expect(isStrategyLowQualityError('backtest: STRATEGY_LOW_QUALITY: 9001 entry signals')).toBe(true)
    expect(isStrategyLowQualityError('策略质量过低')).toBe(true)
    expect(isStrategyLowQualityError(new Error('命中信号过多 (8001 > 8000)'))).toBe(true)
    expect(isStrategyLowQualityError('market database not initialized')).toBe(false)
    expect(isStrategyLowQualityError(undefined)).toBe(false)
  })

  it('opens the dialog for a refusal only, and its button closes it', async () => {
    // jsdom has no visual viewport; Vuetify's overlays position against it.
    vi.stubGlobal('visualViewport', { width: 1024, height: 768, scale: 1, addEventListener() {}, removeEventListener() {} })
    const { open } = useStrategyLowQuality()
    const w = mount(StrategyLowQualityDialog, { global: { plugins: plugins() }, attachTo: document.body })
    expect(handleStrategyLowQualityError('cancelled')).toBe(false)
    expect(open.value).toBe(false)
    expect(handleStrategyLowQualityError('STRATEGY_LOW_QUALITY')).toBe(true)
    await flushPromises()
    const dialog = document.querySelector('[data-low-quality-dialog]') as HTMLElement
    expect(dialog.textContent).toContain('策略信号过多，无法执行')
    expect(dialog.textContent).toContain('可以这样优化策略：')
    expect(dialog.querySelectorAll('li')).toHaveLength(5)
    ;(document.querySelector('[data-low-quality-ok]') as HTMLElement).click()
    expect(open.value).toBe(false)
    w.unmount()
    vi.unstubAllGlobals()
  })
})
