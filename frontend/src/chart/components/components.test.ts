import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createVuetify } from 'vuetify'
import { createAppI18n } from '../../i18n'
import ChartStatusBar from './ChartStatusBar.vue'
import IndicatorMenu from './IndicatorMenu.vue'

const plugins = [createVuetify(), createAppI18n('zh')]

describe('IndicatorMenu', () => {
  afterEach(() => vi.unstubAllGlobals())

  it('keeps the parameters when a part is not an integer and takes a list split at either comma', async () => {
    // jsdom has neither a visual viewport nor a resize observer; the menu places itself by them.
    vi.stubGlobal('visualViewport', Object.assign(new EventTarget(), { width: 1024, height: 768, offsetLeft: 0, offsetTop: 0, scale: 1 }))
    vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} })
    const w = mount(IndicatorMenu, { props: { modelValue: ['MA', 'VOL'], params: { MA: [5, 10, 20, 60], VOL: [5, 10, 20] } }, global: { plugins }, attachTo: document.body })
    expect(w.text()).toContain('指标 · MA · VOL')
    await w.get('[data-indicator-menu]').trigger('click')
    await flushPromises()
    const field = () => document.querySelector('[data-indicator="MA"] input.indicator-params') as HTMLInputElement
    const edit = async (text: string) => {
      field().value = text
      field().dispatchEvent(new Event('input'))
      field().dispatchEvent(new Event('blur'))
      await flushPromises()
    }
    await edit('5，10,2.5')
    expect(w.emitted('update:params')).toBeUndefined()
    expect(field().value).toBe('5,10,20,60')
    await edit('5，10, 30')
    expect(w.emitted('update:params')?.[0]).toEqual([{ MA: [5, 10, 30], VOL: [5, 10, 20] }])
    w.unmount()
  })
})

describe('ChartStatusBar', () => {
  it('shows the bar count and, for a cut series, the warning chip', () => {
    const w = mount(ChartStatusBar, { props: { bars: 5000, truncated: true, message: '加载完成' }, global: { plugins } })
    expect(w.get('[data-bar-count]').text()).toBe('5000 根K线')
    expect(w.get('[data-truncated-chip]').attributes('title')).toBe('已截取最近 5000 根K线')
    expect(w.text()).toContain('加载完成')
    expect(mount(ChartStatusBar, { props: { bars: 3 }, global: { plugins } }).find('[data-truncated-chip]').exists()).toBe(false)
  })
})
