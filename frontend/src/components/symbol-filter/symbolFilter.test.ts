import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { createAppVuetify } from '../shell/theme'
import { appliedLabels, appliedListOf, fieldsFor, groupsOf, loadConditions, saveConditions, workingListOf } from './catalogue'
import SymbolFilter from './SymbolFilter.vue'

vi.setConfig({ testTimeout: 30_000 })

const cond = (field_id: string, params: Record<string, unknown>) => ({ field_id, params })

describe('symbol filter catalogues', () => {
  it('offer the A-share fields to any market but 3, in their order and groups', () => {
    const ids = (m: number) => fieldsFor(m).map((f) => f.field_id)
    const aShare = ['exclude_st', 'exchange', 'market_type', 'change_pct', 'price', 'list_date_before', 'total_market_cap', 'float_market_cap']
    expect(ids(1)).toEqual(aShare)
    expect(ids(0)).toEqual(aShare)
    expect(ids(3)).toEqual(['quote_currency', 'change_pct', 'price', 'volume'])
    expect(groupsOf(fieldsFor(1)).map((g) => g.group)).toEqual(['基础过滤', '行情条件', '估值条件'])
    expect(groupsOf(fieldsFor(1))[0].fields.map((f) => f.field_id)).toEqual(['exclude_st', 'exchange', 'market_type', 'list_date_before'])
    for (const f of [...fieldsFor(1), ...fieldsFor(3)]) expect(f.description.endsWith('服务端过滤，对全量数据生效。')).toBe(true)
    expect(fieldsFor(1).find((f) => f.field_id === 'market_type')!.choices!.map((c) => c.value)).toEqual(['主板', '创业板', '科创板', '北交所'])
  })
})

describe('applying the working list', () => {
  it('drops what filters nothing and hands bounds and dates out as texts', () => {
    const working = [
      cond('change_pct', { min: '', max: '' }),
      cond('exchange', { values: [] }),
      cond('exclude_st', { enabled: false }),
      cond('price', { min: 5, max: '' }),
      cond('list_date_before', { before: 20200101 }),
      cond('market_type', { values: ['创业板'] }),
    ]
    expect(appliedListOf(working, [], 1)).toEqual([
      cond('price', { min: '5', max: '' }),
      cond('list_date_before', { before: '20200101' }),
      cond('market_type', { values: ['创业板'] }),
    ])
  })

  it('keeps a keyword no catalogue offers, drops the other market\'s conditions', () => {
    const applied = [cond('exchange', { values: ['SSE'] }), cond('keyword', { keyword: '银行' }), cond('price', { min: '1', max: '9' })]
    // Market 3 shows only its own conditions; apply keeps the keyword and drops "exchange".
    const working = workingListOf(applied, 3)
    expect(working).toEqual([cond('price', { min: '1', max: '9' })])
    expect(appliedListOf(working, applied, 3)).toEqual([cond('price', { min: '1', max: '9' }), cond('keyword', { keyword: '银行' })])
    // An empty keyword is no condition.
    expect(appliedListOf([], [cond('keyword', { keyword: '' })], 1)).toEqual([])
  })

  it('names the applied conditions in the closed field', () => {
    expect(appliedLabels([], 1)).toBe('未设置')
    expect(appliedLabels([cond('exclude_st', { enabled: true }), cond('price', { min: '1' })], 1)).toBe('剔除 *ST 股 · 股价区间（元·不复权）')
    expect(appliedLabels([cond('price', { min: '1' })], 3)).toBe('价格区间')
  })
})

describe('stored conditions', () => {
  afterEach(() => localStorage.clear())

  it('load this market\'s conditions and count the dropped ones', () => {
    expect(loadConditions('k', 3)).toBeUndefined()
    localStorage.setItem('k', 'not json')
    expect(loadConditions('k', 3)).toBeUndefined()
    localStorage.setItem('k', '[]')
    expect(loadConditions('k', 3)).toBeUndefined()
    saveConditions('k', [cond('exchange', { values: ['SSE'] }), cond('quote_currency', { values: ['USDT'] })])
    expect(loadConditions('k', 3)).toEqual({ list: [cond('quote_currency', { values: ['USDT'] })], dropped: 1 })
    expect(loadConditions('k', 1)).toEqual({ list: [cond('exchange', { values: ['SSE'] })], dropped: 1 })
  })

  it('report a refused write', () => {
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    expect(saveConditions('k', [])).toBe(false)
    spy.mockRestore()
    expect(saveConditions('k', [])).toBe(true)
  })
})

// ---- The component ---------------------------------------------------------------------------

const mounted: { unmount(): void }[] = []
function mountFilter(props: Record<string, unknown> = {}) {
  const w = mount(SymbolFilter, { props, global: { plugins: [createAppVuetify()] }, attachTo: document.body })
  mounted.push(w)
  return w
}

const body = () => document.body
const q = (sel: string) => body().querySelector<HTMLElement>(`[data-test="${sel}"]`)
const click = async (sel: string) => {
  const el = q(sel)
  if (!el) throw new Error(`no ${sel}`)
  el.click()
  await flushPromises()
  await nextTick()
}
const checkbox = (id: string) => q(`sf-check-${id}`)!.querySelector('input') as HTMLInputElement
const snackbarText = () => body().querySelector('.v-snackbar__content')?.textContent?.trim() ?? ''

describe('SymbolFilter', () => {
  // jsdom has neither a visual viewport nor a resize observer; overlays place themselves by them.
  beforeEach(() => {
    vi.stubGlobal('visualViewport', Object.assign(new EventTarget(), { width: 1024, height: 768, offsetLeft: 0, offsetTop: 0, scale: 1 }))
    vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} })
  })
  // Overlays still closing would reach for the viewport after it is gone.
  afterEach(() => {
    for (const w of mounted.splice(0)) w.unmount()
    vi.unstubAllGlobals()
    document.body.innerHTML = ''
    localStorage.clear()
  })

  it('applies, reopens with what was applied and resets to nothing', async () => {
    const w = mountFilter({ marketId: 1, storageKey: 'sf' })
    await click('sf-button')
    expect(q('sf-dialog')?.textContent).toContain('高级筛选条件')
    expect(q('sf-market')?.textContent).toBe('A股')
    expect(q('sf-panel')?.textContent).toContain('选择左侧筛选项')
    checkbox('exclude_st').click()
    await nextTick()
    expect(q('sf-switch')?.textContent).toContain('已启用（将过滤掉匹配项）')
    checkbox('exchange').click()
    await nextTick()
    expect(q('sf-panel')?.textContent).toContain('点击切换选中（不选 = 不限制）')
    await click('sf-chip-SZSE')
    expect(q('sf-count')?.textContent).toBe('2 项已启用')
    await click('sf-apply')
    const applied = [cond('exclude_st', { enabled: true }), cond('exchange', { values: ['SZSE'] })]
    expect(w.emitted('apply')?.at(-1)).toEqual([applied])
    expect(w.emitted('update:modelValue')?.at(-1)).toEqual([applied])
    expect(JSON.parse(localStorage.getItem('sf')!)).toEqual(applied)

    await w.setProps({ modelValue: applied })
    await click('sf-button')
    expect(checkbox('exclude_st').checked).toBe(true)
    expect(checkbox('exchange').checked).toBe(true)
    expect(checkbox('price').checked).toBe(false)
    // An unchecked item shows its description and the button that checks it.
    await click('sf-label-price')
    expect(q('sf-panel')?.textContent).toContain('按当日不复权收盘价区间筛选，单位：元。')
    await click('sf-enable')
    expect(checkbox('price').checked).toBe(true)
    expect((q('sf-min')!.querySelector('input') as HTMLInputElement).placeholder).toBe('最低价')
    await click('sf-reset')
    expect(w.emitted('apply')?.at(-1)).toEqual([[]])
    expect(localStorage.getItem('sf')).toBe('[]')
  })

  it('shows only the market-3 conditions of what was applied in market 1', async () => {
    const applied = [cond('exchange', { values: ['SSE'] }), cond('change_pct', { min: '-5', max: '5' }), cond('price', { min: '1', max: '' })]
    mountFilter({ marketId: 3, modelValue: applied, persist: false })
    await click('sf-button')
    expect(q('sf-market')?.textContent).toBe('加密货币')
    expect(checkbox('change_pct').checked).toBe(true)
    expect(checkbox('price').checked).toBe(true)
    expect(checkbox('quote_currency').checked).toBe(false)
    expect(q('sf-count')?.textContent).toBe('2 项已启用')
  })

  it('loads the stored list with a warning when the other market\'s conditions are dropped', async () => {
    localStorage.setItem('sf3', JSON.stringify([cond('exchange', { values: ['SSE'] }), cond('quote_currency', { values: ['BTC'] })]))
    // Conditions are given, so nothing is restored at mount.
    const w = mountFilter({ marketId: 3, storageKey: 'sf3', modelValue: [cond('price', { min: '1' })] })
    expect(w.emitted('apply')).toBeUndefined()
    await click('sf-button')
    await click('sf-load')
    expect(checkbox('quote_currency').checked).toBe(true)
    expect(checkbox('price').checked).toBe(false)
    expect(snackbarText()).toBe('已加载 1 项条件')
    expect(body().querySelector('.v-snackbar .bg-warning')).not.toBeNull()
    // Saving writes the working list as it stands.
    await click('sf-save')
    expect(snackbarText()).toBe('已保存 1 项筛选条件')
    expect(JSON.parse(localStorage.getItem('sf3')!)).toEqual([cond('quote_currency', { values: ['BTC'] })])
    localStorage.removeItem('sf3')
    await click('sf-load')
    expect(snackbarText()).toBe('暂无已保存的条件')
  })

  it('restores the stored list at mount only with storage on', async () => {
    const stored = [cond('exclude_st', { enabled: true }), cond('quote_currency', { values: ['USDT'] })]
    localStorage.setItem('symbolFilterConditions', JSON.stringify(stored))
    const on = mountFilter({ marketId: 1 })
    expect(on.emitted('apply')).toEqual([[[cond('exclude_st', { enabled: true })]]])
    mounted.splice(mounted.indexOf(on), 1)
    on.unmount()

    const off = mountFilter({ marketId: 1, persist: false })
    expect(off.emitted('apply')).toBeUndefined()
    await click('sf-button')
    expect(q('sf-load')).toBeNull()
    expect(q('sf-save')).toBeNull()
    checkbox('exclude_st').click()
    await nextTick()
    await click('sf-apply')
    expect(off.emitted('apply')?.at(-1)).toEqual([[cond('exclude_st', { enabled: true })]])
    expect(JSON.parse(localStorage.getItem('symbolFilterConditions')!)).toEqual(stored)
  })

  it('shows the applied labels in the field appearance', async () => {
    const w = mountFilter({ appearance: 'field', persist: false })
    expect((q('sf-field')!.querySelector('input') as HTMLInputElement).value).toBe('未设置')
    await w.setProps({ modelValue: [cond('price', { min: '1' }), cond('keyword', { keyword: 'x' })] })
    expect((q('sf-field')!.querySelector('input') as HTMLInputElement).value).toBe('股价区间（元·不复权）')
  })
})
