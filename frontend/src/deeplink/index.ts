export { handleDeepLink, installDeepLinkHandler } from './handler'
export { importSharedStrategy } from './importShared'
export { parseDeepLink, type DeepLink } from './parse'
export { strategyMarketApi } from './strategyMarket'
