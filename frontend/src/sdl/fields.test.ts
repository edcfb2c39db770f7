import { mount } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'
import { createVuetify } from 'vuetify'
import { createAppI18n } from '../i18n'
import FillRuleFields from './FillRuleFields.vue'
import MarketTrendFields from './MarketTrendFields.vue'
import { defaultMarketTrend, toMarketFilter, type MarketTrendSetting } from './marketTrend'

vi.setConfig({ testTimeout: 30_000 })
const plugins = [createVuetify(), createAppI18n('zh')]

describe('market-trend fields', () => {
  it('edits the setting the request form is made from', async () => {
    let value: MarketTrendSetting = { ...defaultMarketTrend(1), enabled: true }
    const w = mount(MarketTrendFields, {
      props: { marketId: 1, modelValue: value, 'onUpdate:modelValue': (v: MarketTrendSetting) => w.setProps({ modelValue: (value = v) }) },
      global: { plugins },
    })
    expect(w.text()).toContain('均线周期')
    const fields = w.findAll('input[type="number"]')
    await fields[0].setValue('60')
    expect(value.params).toEqual({ ma_window: 60, direction: 'above' })
    await fields[0].setValue('0') // below the minimum: the default
    expect(value.params.ma_window).toBe(20)
    expect(toMarketFilter(value)).toEqual({ enabled: true, index_symbol: '000300.SH', preset: 'close_ma', params: { ma_window: 20, direction: 'above' } })
    await w.get('[data-trend-enabled] input').setValue(false)
    expect(toMarketFilter(value)).toEqual({ enabled: false })
    expect(w.find('[data-trend-preset]').exists()).toBe(false)
  })
})

describe('fill-rule fields', () => {
  it('default to the next open', () => {
    const w = mount(FillRuleFields, { global: { plugins } })
    expect(w.text()).toContain('买入时机')
    expect(w.text()).toContain('次日开盘')
  })
})
