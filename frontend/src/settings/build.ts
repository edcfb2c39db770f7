// Settings fixed when the web application is built. The two service addresses come from the
// same build settings as the program's (TAMOR_ENGINE_SERVICE_URL, TAMOR_WEBSITE_URL), so page
// and program agree; vite.config.ts supplies them.

declare const __LQ_ENGINE_SERVICE_URL__: string
declare const __LQ_WEBSITE_URL__: string
declare const __LQ_MARKET_MODE__: string

export type MarketMode = 'astock' | 'all'

// The maker's remote engine service and website as this build ships them.
export const ENGINE_SERVICE_URL: string = __LQ_ENGINE_SERVICE_URL__
export const WEBSITE_URL: string = __LQ_WEBSITE_URL__

// Addresses of the remote engine service that are no longer served; a stored "engineURL"
// naming one of them means the built-in address. Placeholders in this build.
export const RETIRED_ENGINE_URLS: readonly string[] = [
  'https://engine-v1.lanquant.example',
  'https://engine-v2.lanquant.example',
]

// "astock": market 1 only; "all": markets 1 and 3.
export const MARKET_MODE: MarketMode = __LQ_MARKET_MODE__ === 'astock' ? 'astock' : 'all'

// Reported with every usage event.
export const CHANNEL = 'website'

// The usage-analytics service: its ingestion address and project key. Both are empty in this
// build, so no usage event leaves the program.
export const ANALYTICS_INGEST_URL = ''
export const ANALYTICS_PROJECT_KEY = ''

// Pages of the maker's website the shell links to: the product documentation, opened in the
// system browser, and the QR image of the WeChat official account shown by the contact dialog.
export const DOCS_URL = `${WEBSITE_URL.replace(/\/+$/, '')}/docs/`
export const CONTACT_QR_URL = `${WEBSITE_URL.replace(/\/+$/, '')}/wp-content/uploads/lanquant-wechat-official.png`

// The crypto exchange's public ping address, which the settings view's proxy test asks.
export const EXCHANGE_PING_URL = 'https://api.binance.com/api/v3/ping'
