// The bound methods as typed functions, one per bound row of the manifest methods.json (the
// same file the program's tests hold its method table to). A wrapper passes exactly its row's
// positional arguments; the promise answers the method's result or rejects with a BridgeError
// holding the program's error text. A row that is not bound has no wrapper yet.

import manifest from './methods.json'
import { call } from './transport'
import type {
  BatchJobStatus,
  BatchRequest,
  LinearJobStatus,
  LinearRequest,
  ParamLabJobStatus,
  ParamLabScanRequest,
  ParamLabWFORequest,
  RealityCheckInput,
  RealityCheckResult,
  ScreeningJobStatus,
  ScreeningRequest,
  VisualJobStatus,
  VisualRequest,
} from './jobs'
import type {
  FavoriteView,
  IndicesResult,
  ParamExperimentSaveRequest,
  ParamExperimentView,
  SymbolsPage,
} from './market'
import type {
  ConfirmAddRequest,
  ConfirmBuyRequest,
  ConfirmSellRequest,
  HoldingView,
  MonitorCreateRequest,
  MonitorHitView,
  MonitorTaskView,
  MonitorUpdateRequest,
  UpdateHoldingCostRequest,
} from './monitor'
import type { BacktestHistoryEntry, StrategyInput, StrategyRecord, StrategyStatsInput } from './strategies'
import type {
  ReviewDashboardInput,
  ReviewDashboardView,
  ReviewLibraryItem,
  ReviewModuleInput,
  ReviewModuleView,
} from './review'
import type { KlineRequest } from './chart'
import type {
  AIBalance,
  AITranslateRequest,
  AgentChatRequest,
  AgentChatResult,
  AgentConfirmReviewRequest,
  AgentConfirmSaveRequest,
  AgentMessage,
  AgentSaveDocRequest,
  AgentSession,
  TranslateResult,
} from './agent'
import type {
  ClosePositionRequest,
  ExchangeBalance,
  ExchangeKeyRequest,
  ExchangeKeyView,
  ExchangeOrder,
  ExchangeTicker,
  LivePosition,
  OpenPositionRequest,
  PositionHistoryEntry,
} from './trading'

export interface MethodRow {
  name: string
  args: { name: string; type: string }[]
  result: string
  bound: boolean
  issue?: number
  without_engine?: unknown
}

export const methodRows: readonly MethodRow[] = manifest.methods

const rows = new Map(methodRows.map((r) => [r.name, r]))

// The wrapper of a bound row; a name the manifest does not mark bound is a programming error.
export function bound<A extends unknown[], R>(name: string): (...args: A) => Promise<R> {
  const row = rows.get(name)
  if (!row?.bound) throw new Error(`${name} is not a bound method`)
  const arity = row.args.length
  return (...args: A) => call<R>(name, ...args.slice(0, arity))
}

// The version record of GetAppInfo.
export interface AppInfo {
  version: string
  version_code: number
  build: string
}

// The settings file's record.
export interface Config {
  language: string
  theme: string
  ai_api_key: string
  ai_api_key_session?: string
  proxy_url: string
  welcome_dismissed: boolean
  demo_strategies_seeded: boolean
  demo_strategies_seed_version?: number
  dismissed_default_strategies?: string[]
  chart_analysis?: unknown
}

// ---- Jobs (local engine; a submit answers the job id) ----------------------------------------
export const SubmitBatchBacktest = bound<[req: BatchRequest], string>('SubmitBatchBacktest')
export const GetBatchBacktestJob = bound<[id: string], BatchJobStatus>('GetBatchBacktestJob')
export const CancelBatchBacktest = bound<[id: string], null>('CancelBatchBacktest')
export const SubmitLinearBacktest = bound<[req: LinearRequest], string>('SubmitLinearBacktest')
export const GetLinearBacktestJob = bound<[id: string], LinearJobStatus>('GetLinearBacktestJob')
export const CancelLinearBacktest = bound<[id: string], null>('CancelLinearBacktest')
export const SubmitVisualBacktest = bound<[req: VisualRequest], string>('SubmitVisualBacktest')
export const GetVisualBacktestJob = bound<[id: string], VisualJobStatus>('GetVisualBacktestJob')
export const CancelVisualBacktest = bound<[id: string], null>('CancelVisualBacktest')
export const SubmitScreening = bound<[req: ScreeningRequest], string>('SubmitScreening')
export const GetScreeningJob = bound<[id: string], ScreeningJobStatus>('GetScreeningJob')
export const CancelScreening = bound<[id: string], null>('CancelScreening')
export const SubmitParamLabScan = bound<[req: ParamLabScanRequest], string>('SubmitParamLabScan')
export const SubmitParamLabWFO = bound<[req: ParamLabWFORequest], string>('SubmitParamLabWFO')
export const GetParamLabJob = bound<[id: string], ParamLabJobStatus>('GetParamLabJob')
export const CancelParamLabJob = bound<[id: string], null>('CancelParamLabJob')
export const RunRealityCheck = bound<[input: RealityCheckInput], RealityCheckResult>('RunRealityCheck')

// ---- Strategies and backtest history (a get of an unknown id answers null) --------------------
export const ListStrategies = bound<[], StrategyRecord[]>('ListStrategies')
export const GetStrategy = bound<[id: number], StrategyRecord | null>('GetStrategy')
export const CreateStrategy = bound<[input: StrategyInput], number>('CreateStrategy')
export const UpdateStrategy = bound<[input: StrategyInput], null>('UpdateStrategy')
export const DeleteStrategy = bound<[id: number], null>('DeleteStrategy')
export const UpdateStrategyBacktestStats = bound<[id: number, stats: StrategyStatsInput], null>(
  'UpdateStrategyBacktestStats',
)
export const ListBacktestHistory = bound<[], BacktestHistoryEntry[]>('ListBacktestHistory')
export const GetBacktestHistory = bound<[id: number], BacktestHistoryEntry | null>('GetBacktestHistory')
export const SaveBacktestHistory = bound<[entry: BacktestHistoryEntry], number>('SaveBacktestHistory')
export const DeleteBacktestHistory = bound<[id: number], null>('DeleteBacktestHistory')

// ---- Parameter experiments (an unknown id gets null) --------------------------------------------
export const SaveParamExperiment = bound<[req: ParamExperimentSaveRequest], number>('SaveParamExperiment')
export const ListParamExperiments = bound<[strategyId: number], ParamExperimentView[]>('ListParamExperiments')
export const GetParamExperiment = bound<[id: number], ParamExperimentView | null>('GetParamExperiment')
export const DeleteParamExperiment = bound<[id: number], null>('DeleteParamExperiment')

// ---- Favorites (one list per market) -----------------------------------------------------------
export const ListFavorites = bound<[marketId: number], FavoriteView[]>('ListFavorites')
export const AddFavorite = bound<[marketId: number, symbol: string, name: string], null>('AddFavorite')
export const RemoveFavorite = bound<[marketId: number, symbol: string], null>('RemoveFavorite')
export const ReplaceFavorites = bound<[marketId: number, items: FavoriteView[]], null>('ReplaceFavorites')
export const SyncMarketFavorites = bound<[marketId: number, symbols: string[]], null>('SyncMarketFavorites')

// ---- Market-3 listings of the local market store ----------------------------------------------
export const ListMarketSymbols = bound<[page: number, pageSize: number, date: string, filterQuery: string], SymbolsPage>(
  'ListMarketSymbols',
)
export const ListMarketIndices = bound<[codes: string[]], IndicesResult>('ListMarketIndices')

// ---- Review dashboards and their modules (the library needs no engine: empty without one) ----
export const ListReviewDashboards = bound<[], ReviewDashboardView[]>('ListReviewDashboards')
export const CreateReviewDashboard = bound<[input: ReviewDashboardInput], number>('CreateReviewDashboard')
export const UpdateReviewDashboard = bound<[input: ReviewDashboardInput], null>('UpdateReviewDashboard')
export const DeleteReviewDashboard = bound<[id: number], null>('DeleteReviewDashboard')
export const CopyReviewDashboard = bound<[id: number], number>('CopyReviewDashboard')
export const ListReviewLibrary = bound<[], ReviewLibraryItem[]>('ListReviewLibrary')
export const ListReviewModules = bound<[dashboardId: number], ReviewModuleView[]>('ListReviewModules')
export const CreateReviewModule = bound<[input: ReviewModuleInput], number>('CreateReviewModule')
export const UpdateReviewModule = bound<[input: ReviewModuleInput], null>('UpdateReviewModule')
export const DeleteReviewModule = bound<[id: number], null>('DeleteReviewModule')

// ---- Chart: K-lines of the remote service (the value its "data" holds) and drawings ------------
export const GetKline = bound<[req: KlineRequest], unknown>('GetKline')
// The drawings as JSON text, "[]" when there are none.
export const GetChartDrawings = bound<[symbol: string, period: string], string>('GetChartDrawings')
// Blank text or "[]" removes the drawings.
export const SaveChartDrawings = bound<[symbol: string, period: string, json: string], null>('SaveChartDrawings')

// ---- Engine state ------------------------------------------------------------------------------
export const LocalReady = bound<[], boolean>('LocalReady')

// ---- Settings, version, deep links -------------------------------------------------------------
export const GetConfig = bound<[], Config>('GetConfig')
export const SaveConfig = bound<[config: Config], null>('SaveConfig')
export const GetAppInfo = bound<[], AppInfo>('GetAppInfo')
export const GetVersion = bound<[], string>('GetVersion')
export const ConsumePendingDeepLink = bound<[], string>('ConsumePendingDeepLink')

// ---- Save dialogs (the chosen path; empty when cancelled) --------------------------------------
export const SaveTextAs = bound<[defaultName: string, text: string], string>('SaveTextAs')
export const SaveImageAs = bound<[defaultName: string, dataURL: string], string>('SaveImageAs')
export const SaveReportToFile = bound<[markdown: string, chartDataURL: string, defaultName: string], string>(
  'SaveReportToFile',
)

// ---- Crypto data synchronisation -----------------------------------------------------------------
// A manual run; "exchange" is accepted and not used. Dates are YYYY-MM-DD or empty.
export interface SyncTriggerReq {
  exchange?: string
  sync_type: 'symbols' | 'daily' | 'hourly' | 'minute'
  start_date?: string
  end_date?: string
}
// The automatic synchronisation's settings ("1d", "1h" and "1m" are acted on).
export interface SyncConfig {
  enabled: boolean
  interval_minutes: number
  timeframes: string[]
}
export interface SyncStatusResult {
  status: 'running' | 'error' | 'idle' | 'unavailable'
  last_sync?: string
  error?: string
}
// Payloads of the events of a manual run: "syncLog", "syncProgress", and once "syncDone"
// (error empty on success and when the run was stopped).
export interface SyncLogEntry {
  level: 'info' | 'success' | 'warning' | 'error'
  message: string
  time: string
}
export interface SyncProgress {
  sync_type: string
  symbol: string
  current: number
  total: number
}
export interface SyncDone {
  sync_type: string
  error: string
}

export const TriggerSync = bound<[req: SyncTriggerReq], null>('TriggerSync')
export const StopSync = bound<[], null>('StopSync')
export const GetSyncConfig = bound<[], SyncConfig>('GetSyncConfig')
export const SaveSyncConfig = bound<[config: SyncConfig], null>('SaveSyncConfig')
export const GetSyncStatus = bound<[], SyncStatusResult>('GetSyncStatus')

// ---- Monitor tasks and the holdings ledger --------------------------------------------------------
// The new task's id; a task that is no holdings monitor gets its holdings monitor with it.
export const CreateMonitorTask = bound<[req: MonitorCreateRequest], string>('CreateMonitorTask')
export const UpdateMonitorTask = bound<[req: MonitorUpdateRequest], null>('UpdateMonitorTask')
// Also its holdings monitors, hits and symbol states; its holdings stay in the ledger.
export const DeleteMonitorTask = bound<[id: string], null>('DeleteMonitorTask')
export const ListMonitorTasks = bound<[], MonitorTaskView[]>('ListMonitorTasks')
export const StartMonitorTask = bound<[id: string], null>('StartMonitorTask')
// A holdings monitor is not stopped; it keeps running while its parent is stopped.
export const StopMonitorTask = bound<[id: string], null>('StopMonitorTask')
export const StartAllMonitorTasks = bound<[], null>('StartAllMonitorTasks')
export const StopAllMonitorTasks = bound<[], null>('StopAllMonitorTasks')
// One scan now; the number of hits it committed.
export const RunMonitorOnce = bound<[id: string], number>('RunMonitorOnce')
// The task's stored hits with an id above afterId (0: all), newest first, at most 100.
export const GetMonitorHits = bound<[taskId: string, afterId: number], MonitorHitView[]>('GetMonitorHits')
// The hits of a market's tasks (0: of every task) deleted; the number deleted.
export const ClearMonitorHits = bound<[marketId: number], number>('ClearMonitorHits')
// A second buy of a held symbol answers the open holding.
export const ConfirmBuy = bound<[req: ConfirmBuyRequest], HoldingView>('ConfirmBuy')
// An "add" signal applied once; applying it again answers the holding unchanged.
export const ConfirmAdd = bound<[req: ConfirmAddRequest], HoldingView>('ConfirmAdd')
export const ConfirmSell = bound<[req: ConfirmSellRequest], HoldingView>('ConfirmSell')
export const UpdateHoldingCost = bound<[req: UpdateHoldingCostRequest], HoldingView>('UpdateHoldingCost')
// "open" or "closed": the number deleted.
export const ClearHoldings = bound<[status: string], number>('ClearHoldings')
// "" lists every holding, most recently updated first.
export const ListHoldings = bound<[status: string], HoldingView[]>('ListHoldings')

// ---- Notification settings and the account session ---------------------------------------------
// One group-chat robot; the webhook address and the token travel in the clear on this bridge.
export interface ChannelConfig {
  enabled: boolean
  webhook_url?: string
  bot_token?: string
  chat_id?: string
}

// The signal centre's own preferences, stored and returned unchanged.
export interface MonitorWatchPrefs {
  pool: string
  interval: string
  channels: string[]
  symbols: string
}

export interface MonitorNotificationConfigView {
  feishu: ChannelConfig
  dingtalk: ChannelConfig
  wecom: ChannelConfig
  watch: MonitorWatchPrefs
}

export const GetMonitorNotificationConfig = bound<[], MonitorNotificationConfigView>('GetMonitorNotificationConfig')
// Keeps the stored watch preferences when the record's watch has no pool and no channels.
export const SaveMonitorNotificationConfig = bound<[config: MonitorNotificationConfigView], null>(
  'SaveMonitorNotificationConfig',
)
// "feishu" or "dingtalk" sends the robot test message, "wechat" the WeChat digest.
export const TestMonitorNotification = bound<[channel: string], null>('TestMonitorNotification')
// The empty token logs out.
export const SetAccountSession = bound<[token: string], null>('SetAccountSession')

// ---- The account's AI token ----------------------------------------------------------------------
// The token cached for the current session, else fetched from the website under it; rejects
// with "请先微信登录后再同步 AI Key" without a session (the cache stays as it is).
export const FetchAIKey = bound<[], string>('FetchAIKey')

// ---- AI operations (the program takes the account's AI token itself) -------------------------
// Rejects with the AI-token step's text (such as "请先微信登录后再同步 AI Key").
export const AIGetBalance = bound<[], AIBalance>('AIGetBalance')
// A failed token step or a missing engine answers success false with its text.
export const AITranslate = bound<[req: AITranslateRequest], TranslateResult>('AITranslate')
export const AIRefine = bound<[req: AITranslateRequest], TranslateResult>('AIRefine')

// ---- The assistant ---------------------------------------------------------------------------------
export const AgentListSessions = bound<[], AgentSession[]>('AgentListSessions')
// A blank title becomes "新对话".
export const AgentCreateSession = bound<[title: string], AgentSession>('AgentCreateSession')
export const AgentGetSession = bound<[id: string], AgentSession | null>('AgentGetSession')
export const AgentRenameSession = bound<[id: string, title: string], null>('AgentRenameSession')
// Cancels the session's running turn first.
export const AgentDeleteSession = bound<[id: string], null>('AgentDeleteSession')
export const AgentListMessages = bound<[sessionId: string], AgentMessage[]>('AgentListMessages')
// Answers when the turn ends; its events arrive meanwhile as "agent:event" (AGENT_EVENT).
export const AgentChat = bound<[req: AgentChatRequest], AgentChatResult>('AgentChat')
export const AgentCancel = bound<[sessionId: string], null>('AgentCancel')
// The new strategy's id.
export const AgentConfirmSave = bound<[req: AgentConfirmSaveRequest], number>('AgentConfirmSave')
// The new review module's id.
export const AgentConfirmSaveReview = bound<[req: AgentConfirmReviewRequest], number>('AgentConfirmSaveReview')
export const AgentSaveDoc = bound<[req: AgentSaveDocRequest], null>('AgentSaveDoc')

// ---- Updates -------------------------------------------------------------------------------------
// The answer of the update check; only has_update true announces a newer version.
export interface UpdateInfo {
  has_update: boolean
  version: string
  version_code: number
  version_name: string
  description: string
  download_url: string
  file_size: string
  is_forced: boolean
  min_supported_version: string
}
// Payload of "update:download_progress" after every chunk written; total is -1 when the
// reply does not say how long it is.
export interface UpdateDownloadProgress {
  downloaded: number
  total: number
}
// Event names of the update sequence; "update:install_error" carries the error text.
export const UPDATE_DOWNLOAD_PROGRESS = 'update:download_progress'
export const UPDATE_INSTALL_ERROR = 'update:install_error'

export const CheckUpdate = bound<[], UpdateInfo>('CheckUpdate')
// Downloads into the data folder's "downloads" (with the installer's signature beside it) and
// answers the file's path.
export const DownloadUpdate = bound<[url: string], string>('DownloadUpdate')
// Answers at once; a refused or failed start arrives as "update:install_error", a good one
// ends the program.
export const InstallUpdate = bound<[path: string], null>('InstallUpdate')

// ---- Exchange trading (nothing in the web application calls these yet) ---------------------------
// Every exchange call accepts only "gateio" and needs its stored key.
export const SaveExchangeKey = bound<[req: ExchangeKeyRequest], null>('SaveExchangeKey')
// The secret shows as "***"; null when no key is stored.
export const GetExchangeKey = bound<[exchange: string], ExchangeKeyView | null>('GetExchangeKey')
// A signed private call: false when the exchange refuses the key or the secret.
export const TestExchangeConnection = bound<[exchange: string], boolean>('TestExchangeConnection')
export const GetExchangeBalance = bound<[exchange: string], ExchangeBalance[]>('GetExchangeBalance')
export const GetExchangeTicker = bound<[exchange: string, pair: string], ExchangeTicker>('GetExchangeTicker')
export const OpenPosition = bound<[req: OpenPositionRequest], LivePosition>('OpenPosition')
export const ClosePosition = bound<[req: ClosePositionRequest], LivePosition>('ClosePosition')
// The empty exchange name lists the open positions of every exchange.
export const GetOpenPositions = bound<[exchange: string], LivePosition[]>('GetOpenPositions')
export const GetPositionHistory = bound<[positionId: number], PositionHistoryEntry[]>('GetPositionHistory')
export const UpdatePositionPrice = bound<[positionId: number], LivePosition>('UpdatePositionPrice')
export const GetExchangeOpenOrders = bound<[exchange: string, pair: string], ExchangeOrder[]>('GetExchangeOpenOrders')
export const CancelExchangeOrder = bound<[exchange: string, orderId: string, pair: string], null>('CancelExchangeOrder')
