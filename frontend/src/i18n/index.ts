// Message catalogues: "zh" (default and fallback) and "en", looked up by dotted keys; the
// language is browser storage "lang" when set. Texts may hold named placeholders in braces
// ("{version}"); a text that must show "@" or "|" as they are goes through `literal`.
import { createI18n } from 'vue-i18n'
import { readStorage, StorageKeys } from '../storage/keys'
import en from './en'
import zh from './zh'

export type Lang = 'zh' | 'en'

export function storedLang(): Lang {
  return readStorage(StorageKeys.lang) === 'en' ? 'en' : 'zh'
}

// In vue-i18n's message syntax "@" starts a linked message and "|" separates plural forms;
// written as literal interpolations they are shown as they stand. Braces stay placeholders.
export function literal(text: string): string {
  return text.replace(/[@|]/g, (c) => `{'${c}'}`)
}

export function createAppI18n(locale: Lang = storedLang()) {
  return createI18n({
    legacy: false,
    locale,
    fallbackLocale: 'zh',
    // A key missing in English shows the Chinese text on purpose; no console noise for it.
    fallbackWarn: false,
    missingWarn: false,
    messages: { zh, en },
  })
}
