// The refusal of a run that passes the cap on entry signals, and the one dialog that explains
// it (hosted by the root component).
import { ref } from 'vue'

const MARKERS = ['STRATEGY_LOW_QUALITY', '策略质量过低', '命中信号过多']

const open = ref(false)

export function isStrategyLowQualityError(text: unknown): boolean {
  const s = text instanceof Error ? text.message : typeof text === 'string' ? text : ''
  return MARKERS.some((m) => s.includes(m))
}

// Opens the dialog for such a refusal; tells whether it did.
export function handleStrategyLowQualityError(text: unknown): boolean {
  if (!isStrategyLowQualityError(text)) return false
  open.value = true
  return true
}

export function useStrategyLowQuality() {
  return { open, isStrategyLowQualityError, handleStrategyLowQualityError, close: () => (open.value = false) }
}
