// The component library as the workbench uses it: the light and dark themes and the compact
// defaults of its controls.
import { createVuetify, type ThemeDefinition } from 'vuetify'
import { readStorage, StorageKeys } from '../../storage/keys'

export type ThemeName = 'light' | 'dark'

export const lightTheme: ThemeDefinition = {
  dark: false,
  colors: {
    primary: '#2563EB',
    secondary: '#1E3A8A',
    success: '#2563EB',
    error: '#DC2626',
    warning: '#B45309',
    info: '#3B82F6',
    background: '#EEF2F7',
    surface: '#FFFFFF',
    'surface-variant': '#DCE3EE',
    'on-surface': '#0F172A',
    'on-surface-variant': '#5B6B82',
    'on-primary': '#FFFFFF',
    'on-secondary': '#F8FAFC',
  },
  variables: {
    'border-color': '#0F172A',
    'border-opacity': 0.1,
    'high-emphasis-opacity': 0.96,
    'medium-emphasis-opacity': 0.72,
    'disabled-opacity': 0.38,
  },
}

export const darkTheme: ThemeDefinition = {
  dark: true,
  colors: {
    primary: '#60A5FA',
    secondary: '#93C5FD',
    success: '#60A5FA',
    error: '#F87171',
    warning: '#F59E0B',
    info: '#38BDF8',
    background: '#0B1220',
    surface: '#111827',
    'surface-variant': '#1E293B',
    'on-surface': '#E2E8F0',
    'on-surface-variant': '#94A3B8',
    'on-primary': '#0B1220',
    'on-secondary': '#0B1220',
  },
  variables: {
    'border-color': '#E2E8F0',
    'border-opacity': 0.12,
    'high-emphasis-opacity': 0.95,
    'medium-emphasis-opacity': 0.78,
    'disabled-opacity': 0.45,
  },
}

const input = { variant: 'outlined', density: 'compact', color: 'primary' } as const
const compact = { density: 'compact' } as const

export const controlDefaults = {
  VBtn: { size: 'small', variant: 'text', rounded: 'lg' },
  VTextField: input,
  VSelect: input,
  VAutocomplete: input,
  VCombobox: input,
  VTextarea: input,
  VCard: { flat: true, rounded: 'xl' },
  VList: compact,
  VChip: { density: 'compact', size: 'small' },
  VAlert: compact,
  VSwitch: { ...compact, color: 'primary' },
  VCheckbox: { ...compact, color: 'primary' },
  VDivider: { opacity: 0.1 },
}

export function storedTheme(): ThemeName {
  return readStorage(StorageKeys.theme) === 'dark' ? 'dark' : 'light'
}

export function createAppVuetify(theme: ThemeName = storedTheme()) {
  return createVuetify({
    theme: { defaultTheme: theme, themes: { light: lightTheme, dark: darkTheme } },
    defaults: controlDefaults,
  })
}
