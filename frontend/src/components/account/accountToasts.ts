// The deep-link handler's callbacks as the root component shows them: a toast each, and a
// completed login closes the login dialog.
import type { DeepLinkHandlerOptions, DeepLinkRouter } from '../../deeplink/handler'
import { useLoginDialog } from '../../account/loginDialog'

export type ToastColour = 'success' | 'error'
export type Toast = (text: string, colour: ToastColour) => void
type Translate = (key: string) => string

export function deepLinkToasts(router: DeepLinkRouter, toast: Toast, t: Translate): DeepLinkHandlerOptions {
  const { closeLogin } = useLoginDialog()
  return {
    router,
    onSuccess: () => toast(t('strategyMarket.importSuccess'), 'success'),
    onError: () => toast(t('strategyMarket.importInvalid'), 'error'),
    onAuth: () => {
      closeLogin()
      toast(t('account.loginSuccess'), 'success')
    },
    onAuthError: () => toast(t('account.loginFailed'), 'error'),
  }
}
