// WeChat's web-login script and the QR it draws. The script and its host are WeChat's; the
// address is configuration of this program.
import type { LoginParams } from './loginAttempt'

export const WECHAT_LOGIN_SCRIPT_URL = 'https://res.wx.qq.com/connect/zh_CN/htmledition/js/wxLogin.js'

export const QR_LOAD_FAILED = '二维码加载失败，请刷新或改用浏览器打开'

interface WxLoginOptions {
  self_redirect: boolean
  id: string
  appid: string
  scope: string
  redirect_uri: string
  state: string
  style: string
}

declare global {
  interface Window {
    WxLogin?: new (options: WxLoginOptions) => unknown
  }
}

let loading: Promise<void> | undefined

// Loads the script once; a failed load may be tried again.
export function loadWeChatScript(src: string = WECHAT_LOGIN_SCRIPT_URL): Promise<void> {
  if (window.WxLogin) return Promise.resolve()
  loading ??= new Promise<void>((resolve, reject) => {
    const script = document.createElement('script')
    script.src = src
    script.async = true
    script.onload = () => (window.WxLogin ? resolve() : reject(new Error(QR_LOAD_FAILED)))
    script.onerror = () => reject(new Error(QR_LOAD_FAILED))
    document.head.appendChild(script)
  }).catch((err) => {
    loading = undefined
    throw err
  })
  return loading
}

export async function renderWeChatQr(elementId: string, p: LoginParams): Promise<void> {
  await loadWeChatScript()
  if (!window.WxLogin) throw new Error(QR_LOAD_FAILED)
  new window.WxLogin({
    self_redirect: true,
    id: elementId,
    appid: p.appid,
    scope: 'snsapi_login',
    redirect_uri: encodeURIComponent(p.redirect_uri),
    state: p.scene_id,
    style: 'black',
  })
}
