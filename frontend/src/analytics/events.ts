// The usage events the application records.
export const AnalyticsEvent = {
  AppOpen: 'app_open',
  PageView: 'page_view',
  LoginStart: 'login_start',
  LoginSuccess: 'login_success',
  LoginFail: 'login_fail',
  Logout: 'logout',
  BacktestRun: 'backtest_run',
  BacktestResultView: 'backtest_result_view',
  StrategyCreated: 'strategy_created',
  AgentMessageSent: 'agent_message_sent',
  RuleSubscribed: 'rule_subscribed',
  RuleUnsubscribed: 'rule_unsubscribed',
  PaperBuy: 'paper_buy',
  HoldingSell: 'holding_sell',
  SignalReceived: 'signal_received',
  SignalOpened: 'signal_opened',
  ShareClick: 'share_click',
  TelemetryChanged: 'telemetry_changed',
  LiveBuy: 'live_buy', // defined, never recorded
} as const

export type AnalyticsEventName = (typeof AnalyticsEvent)[keyof typeof AnalyticsEvent]
