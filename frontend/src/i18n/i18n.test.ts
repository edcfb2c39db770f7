import { afterEach, describe, expect, it } from 'vitest'
import { createAppI18n, literal, storedLang } from '.'
import en from './en'
import zh from './zh'

function keys(o: object, prefix = ''): string[] {
  return Object.entries(o).flatMap(([k, v]) =>
    v && typeof v === 'object' && !Array.isArray(v) ? keys(v, `${prefix}${k}.`) : [`${prefix}${k}`],
  )
}

describe('catalogues', () => {
  afterEach(() => localStorage.clear())

  it('are Chinese without a stored language, English with "en"', () => {
    expect(storedLang()).toBe('zh')
    expect(createAppI18n().global.t('nav.home')).toBe('今日战报')
    localStorage.setItem('lang', 'en')
    expect(storedLang()).toBe('en')
    expect(createAppI18n().global.t('nav.home')).toBe('Market Today')
    localStorage.setItem('lang', 'fr')
    expect(storedLang()).toBe('zh')
  })

  it('show the Chinese text for a key English lacks', () => {
    const i18n = createAppI18n('en')
    i18n.global.mergeLocaleMessage('zh', { common: { onlyChinese: '仅中文' } })
    expect(i18n.global.t('common.onlyChinese')).toBe('仅中文')
    expect(i18n.global.t('common.submit')).toBe('Run')
  })

  it('fill placeholders and show "@" and "|" as they stand', () => {
    const i18n = createAppI18n('zh')
    i18n.global.mergeLocaleMessage('zh', {
      t: { version: '发现新版本 {version}', mail: literal('联系 support@lanquant.example | 工作日 {n} 小时内回复') },
    })
    expect(i18n.global.t('t.version', { version: 'v3.2.0' })).toBe('发现新版本 v3.2.0')
    expect(i18n.global.t('t.mail', { n: 24 })).toBe('联系 support@lanquant.example | 工作日 24 小时内回复')
  })

  it('have every English key in Chinese, the fallback', () => {
    const zhKeys = new Set(keys(zh))
    expect(keys(en).filter((k) => !zhKeys.has(k))).toEqual([])
  })
})
