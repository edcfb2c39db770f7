// The option tables and the storage key of the limit-up page.

export const LIMIT_UP_STORAGE_KEY = 'limitUpConfig'

export interface Option<T> {
  value: T
  label: string
}

export const BOARD_LEVELS: readonly Option<number>[] = [
  { value: 0, label: '不限' },
  { value: 1, label: '首板' },
  { value: 2, label: '二板' },
  { value: 3, label: '三板' },
  { value: 4, label: '四板+' },
]

export const BOARD_TYPES: readonly Option<string>[] = [
  { value: 'A', label: '不限' },
  { value: 'B', label: '纯封板' },
  { value: 'D', label: '炸板回封' },
]

export const TIME_FILTERS: readonly Option<string>[] = [
  { value: 'no_gap', label: '排除一字板（推荐）' },
  { value: 'all', label: '全天不限' },
  { value: 'am', label: '仅上午封板' },
  { value: 'pm', label: '仅下午封板' },
  { value: 'tail', label: '仅尾盘封板' },
]

export const FILL_MODES: readonly Option<string>[] = [
  { value: 'exclude_gap', label: '排除一字板（推荐）' },
  { value: 'all', label: '乐观全成交' },
  { value: 'prob_gap', label: '一字板概率成交' },
]
