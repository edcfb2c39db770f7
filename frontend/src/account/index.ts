export { createAccount, useAccount, type Account, type AccountUser } from './account'
export { useLoginDialog } from './loginDialog'
export { creditText } from './replies'
export { cloudStrategyDocument, cloudStrategyItems, siteBaseUrl, websiteApi, websiteRequest } from './website'
