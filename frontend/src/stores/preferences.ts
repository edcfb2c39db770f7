// The language and the theme the user chose: kept in browser storage for the next start and
// written into the settings file (whose failures are ignored: storage already holds them).
import { computed } from 'vue'
import { useI18n } from 'vue-i18n'
import { useTheme } from 'vuetify'
import type { Lang } from '../i18n'
import type { ThemeName } from '../components/shell/theme'
import { StorageKeys, writeStorage } from '../storage/keys'
import { updateSettingsFile } from './settingsFile'

export function useLanguage() {
  const { locale } = useI18n({ useScope: 'global' })
  return {
    language: computed(() => locale.value as Lang),
    setLanguage(lang: Lang) {
      locale.value = lang
      writeStorage(StorageKeys.lang, lang)
      updateSettingsFile({ language: lang }).catch(() => undefined)
    },
  }
}

export function useAppTheme() {
  const theme = useTheme()
  const current = computed(() => (theme.global.name.value === 'dark' ? 'dark' : 'light') as ThemeName)
  return {
    theme: current,
    toggleTheme() {
      const next: ThemeName = current.value === 'dark' ? 'light' : 'dark'
      theme.change(next)
      writeStorage(StorageKeys.theme, next)
      updateSettingsFile({ theme: next }).catch(() => undefined)
    },
  }
}
