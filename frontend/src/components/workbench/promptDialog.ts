// The state behind a PromptDialog: `ask` opens it with a title, note, optional price field and
// the action to run on confirm; an action answering false keeps it open (a price to correct).
import { reactive } from 'vue'

export type PromptAction = (price?: number) => Promise<boolean | void>

export interface PromptRequest {
  title?: string
  note?: string
  priceLabel?: string
  price?: string
  danger?: boolean
  action: PromptAction
}

export function usePromptDialog() {
  const dialog = reactive({
    open: false,
    title: '',
    note: '',
    priceLabel: '',
    price: '',
    danger: false,
    busy: false,
    action: (async () => undefined) as PromptAction,
  })

  function ask(p: PromptRequest) {
    Object.assign(dialog, { title: '', note: '', priceLabel: '', price: '', danger: false }, p, { open: true, busy: false })
  }

  async function confirm(price?: number) {
    dialog.busy = true
    try {
      if ((await dialog.action(price)) !== false) dialog.open = false
    } finally {
      dialog.busy = false
    }
  }

  return { dialog, ask, confirm }
}
