// The open flag of the login and account dialog, one for the whole application.
import { ref } from 'vue'

const open = ref(false)

export function useLoginDialog() {
  return {
    open,
    openLogin: () => {
      open.value = true
    },
    closeLogin: () => {
      open.value = false
    },
  }
}
