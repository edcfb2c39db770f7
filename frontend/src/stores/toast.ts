// The application's toast: one message at a time, shown for 2.5 s at the top right.
import { ref } from 'vue'

export type ToastColor = 'success' | 'error' | 'warning'

export const TOAST_MS = 2500

const toast = ref<{ text: string; color: ToastColor; seq: number } | null>(null)
let seq = 0

export function showToast(text: string, color: ToastColor = 'success'): void {
  toast.value = { text, color, seq: ++seq }
}

export function useToast() {
  return { toast, showToast, hide: () => (toast.value = null) }
}
