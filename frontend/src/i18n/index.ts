// Message catalogues: "zh" (default and fallback) and "en"; the language is browser storage
// "lang" when set.
import { createI18n } from 'vue-i18n'
import en from './en'
import zh from './zh'

export type Lang = 'zh' | 'en'

export function storedLang(): Lang {
  try {
    return localStorage.getItem('lang') === 'en' ? 'en' : 'zh'
  } catch {
    return 'zh'
  }
}

export function createAppI18n(locale: Lang = storedLang()) {
  return createI18n({
    legacy: false,
    locale,
    fallbackLocale: 'zh',
    messages: { zh, en },
  })
}
