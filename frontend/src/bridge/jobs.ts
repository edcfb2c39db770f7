// The records the job methods carry: the requests of the five job kinds (local and remote
// engine alike), their status records, results, and the reality check. Keys are the JSON keys
// the program reads and writes; optional members are those it leaves out when empty. Times
// are RFC 3339 texts, dates "YYYY-MM-DD". A number the program could not compute arrives as
// null.

// The strategy document, in either of its two JSON forms (engine form or editor form).
export type StrategyDocument = Record<string, unknown>

// The market-trend gate of a strategy or request.
export interface MarketTrendDef {
  enabled?: boolean
  index_symbol?: string
  index_symbols?: string[]
  combine?: string
  index_market_id?: number
  preset?: string
  ma_window?: number
  direction?: string
  params?: Record<string, unknown>
  components?: unknown
}

// The fill rules, at the top level of batch, linear and visual requests.
export interface FillRules {
  skip_limit_up_open?: boolean
  buy_timing?: string // "next_open" (default) or "next_close"
  sell_timing?: string
}

// What batch and linear requests share.
interface RunRequest {
  symbols?: string[]
  symbol_mode?: string // "symbols" (or empty), "all", "random"
  random_count?: number
  filter_query?: string
  start_date?: string
  end_date?: string
  granularity?: string
  precision?: string
  initial_capital?: number
  commission?: number
  slippage?: number
  position_size?: number
  sdl_strategy: StrategyDocument
  market_filter?: MarketTrendDef
}

export interface BatchRequest extends RunRequest, FillRules {
  market_id?: number // 0 means 3
  summary?: boolean
}

// A local linear job always runs on market 3.
export interface LinearRequest extends RunRequest, FillRules {
  amount_rank_top_n?: number
  max_holding_stocks?: number
}

export interface VisualRequest extends FillRules {
  symbol: string
  market_id?: number // used as given
  start_date?: string
  end_date?: string
  initial_capital?: number
  precision?: string
  granularity?: string
  commission?: number
  slippage?: number
  sdl_strategy: StrategyDocument
}

export interface ScreeningRequest {
  symbols?: string[] // empty: the market under filter_query
  market_id?: number
  filter_query?: string
  ref_date?: string
  start_date?: string
  end_date?: string
  warmup_days?: number
  signal_mode?: string // "last_bar" (or empty), "any_bar"
  timeframe?: string
  sdl_strategy: StrategyDocument
  market_filter?: MarketTrendDef
}

export interface ParamRange {
  min: number
  max: number
  step: number
}

export interface ParamLabScanRequest {
  symbols: string[]
  market_id?: number
  start_date?: string
  end_date?: string
  initial_capital?: number
  commission?: number
  slippage?: number
  position_size?: number
  sdl_strategy: StrategyDocument
  param_ranges?: Record<string, ParamRange> // required for a scan
  search_mode?: string
  n_trials?: number
  metric?: string
  strategy_id?: number
  strategy_name?: string
}

export interface ParamLabWFORequest extends ParamLabScanRequest {
  best_params?: Record<string, number>
  in_sample_months?: number
  out_sample_months?: number
  wfo_trials?: number
}

// ---- Status records --------------------------------------------------------------------------

export type JobState = 'pending' | 'running' | 'done' | 'failed'

// The keys every status record starts with; the kind's result key follows once there is one.
export interface JobStatusHead {
  id: string
  status: JobState
  progress: number
  message: string
  error?: string // "cancelled" after a cancel or the time-out
}

export interface BatchJobStatus extends JobStatusHead {
  batch_result?: BatchResult
}
export interface LinearJobStatus extends JobStatusHead {
  linear_result?: LinearResult
}
export interface VisualJobStatus extends JobStatusHead {
  visual_result?: VisualBacktestResult
}
export interface ScreeningJobStatus extends JobStatusHead {
  screening_result?: ScreeningResult
}
// A scan fills param_lab_result, a walk-forward run param_lab_wfo_result.
export interface ParamLabJobStatus extends JobStatusHead {
  param_lab_result?: ParamLabScanResult
  param_lab_wfo_result?: ParamLabWFOResult
}

// ---- Results ---------------------------------------------------------------------------------

export interface TradeFill {
  time: string
  price: number
  raw_price: number
  adj_factor: number
  shares: number
  raw_shares: number
  cost: number
  is_add: boolean
  reason?: string
}

export interface EquityPoint {
  time: string
  equity: number
}

// One round trip of a single-symbol run.
export interface Trade {
  symbol: string
  entry_time: string
  exit_time: string
  entry_price: number
  exit_price: number
  entry_raw_price: number
  exit_raw_price: number
  entry_adj_factor: number
  exit_adj_factor: number
  shares: number
  entry_raw_shares: number
  exit_raw_shares: number
  cost: number
  pnl: number
  pnl_pct: number
  side?: number // single-symbol reports only
  buy_count: number
  fills?: TradeFill[]
  exit_reason?: string
}

export interface SymbolResult {
  symbol: string
  total_return_pct: number | null
  max_drawdown_pct: number | null
  sharpe_ratio: number | null
  trade_count: number
  win_rate_pct: number | null
  error?: string
  final_equity: number | null
  annual_return_pct: number | null
  avg_pnl: number | null
  max_pnl: number | null
  min_pnl: number | null
  trades?: Trade[]
  equity_curve?: EquityPoint[]
}

export interface BatchResult {
  total_symbols: number
  success_count: number
  failed_count: number
  results: SymbolResult[]
  best_symbol: string
  worst_symbol: string
  avg_return_pct: number | null
  traded_count: number
  traded_avg_return_pct: number | null
  traded_win_rate_pct: number | null
  traded_min_return_pct: number | null
  traded_max_return_pct: number | null
  traded_trades: number
  traded_sharpe: number | null
  elapsed_ms: number
  detail_kept: number
  detail_limit: number
  summary?: boolean
  reality_check?: unknown // filled only by the remote service
}

export interface LinearTrade {
  symbol: string
  datetime: string
  action: string
  price: number
  size: number
  value: number
  pnl: number
  pnl_pct: number
  entry_price: number
  reason: string
  adj_factor: number
  raw_price: number
  raw_size: number
}

export interface LinearResult {
  strategy_name: string
  initial_cash: number
  final_value: number
  total_return_pct: number | null
  total_profit: number
  total_invested: number
  total_gain: number
  total_loss: number
  max_drawdown_pct: number | null
  sharpe_ratio: number | null
  win_rate_pct: number | null
  total_trades: number
  winning_trades: number
  losing_trades: number
  skipped_signals: number
  market_filter_blocked_signals: number
  market_trend_rule?: string
  traded_symbols: number
  total_symbols: number
  start_date: string
  end_date: string
  equity_curve: EquityPoint[]
  trades: LinearTrade[]
}

export interface DataIssue {
  symbol: string
  time: string
  kind: string
  detail?: string
}

// The report of one single-symbol run.
export interface Report {
  symbol: string
  market_id: number
  start_date: string
  end_date: string
  strategy_name: string
  initial_capital: number
  final_equity: number | null
  total_return: number | null
  annual_return: number | null
  max_drawdown: number | null
  sharpe_ratio: number | null
  total_return_pct: number | null
  max_drawdown_pct: number | null
  win_rate_pct: number | null
  total_trades: number
  win_rate: number | null
  avg_pnl: number | null
  avg_pnl_pct: number | null
  max_pnl: number | null
  min_pnl: number | null
  market_trend_blocked_signals?: number
  trades: Trade[] | null
  equity_curve: EquityPoint[] | null
  data_issues?: DataIssue[]
}

export interface VisualBarDetail {
  time: string
  open: number
  high: number
  low: number
  close: number
  volume: number
  indicator_values: Record<string, number | null>
  entry_signal: boolean
  exit_signal: boolean
  in_position: boolean
  portfolio_value: number
}

export interface VisualSignalEvent {
  time: string
  type: string
  price: number
  raw_price: number
  adj_factor: number
  shares: number
  raw_shares: number
  pnl?: number
  pnl_pct?: number
  reason?: string
}

export interface VisualBacktestResult {
  report: Report
  bars: VisualBarDetail[]
  signals: VisualSignalEvent[]
}

export interface MarketTrendState {
  date?: string
  known: boolean
  allowed: boolean
  rule?: string
}

export interface ScreeningHit {
  symbol: string
  name?: string
  matched_date: string
  indicator_values: Record<string, number | null>
}

export interface ScreeningResult {
  total_scanned: number
  hit_count: number
  hits: ScreeningHit[] | null
  elapsed_ms: number
  market_trend?: MarketTrendState
}

export interface ParamComboRecord {
  params: Record<string, number>
  total_return: number | null
  sharpe: number | null
  max_drawdown: number | null
  win_rate: number | null
  total_trades: number
  error?: string
}

export interface ParamLabScanResult {
  experiment_type: string
  metric: string
  param_grid: Record<string, ParamRange>
  results: ParamComboRecord[]
  best_params: Record<string, number>
  best_metric_value: number | null
  default_metrics?: ParamComboRecord
  elapsed_ms: number
}

export interface WFOWindowResult {
  window: number
  in_start: string
  out_end: string
  best_params: Record<string, number>
  in_return?: number | null
  in_metric?: number | null
  out_return: number | null
  out_metric: number | null
  out_sharpe: number | null
  out_max_drawdown: number | null
  out_win_rate: number | null
}

export interface WFOSummary {
  windows: number
  avg_out_return: number | null
  avg_out_sharpe: number | null
  avg_out_max_drawdown: number | null
  avg_out_win_rate: number | null
  positive_windows: number
  positive_ratio: number | null
  overfit_windows: number[] | null
  overfit_ratio: number | null
  stability_score?: number | null
  recommended_params?: Record<string, number>
}

export interface ParamLabWFOResult {
  windows: WFOWindowResult[]
  summary: WFOSummary
}

// ---- Reality check ---------------------------------------------------------------------------

export interface RealityCheckInput {
  equity_curve: number[]
  trades?: Record<string, number>[]
  actual_return?: number
  n_trials?: number
  n_simulations?: number
  random_seed?: number
  initial_cash?: number
  perf_matrix?: number[][]
  trial_sharpes?: number[]
}

// Each part is left out when the input is too short for it; all four without an engine.
export interface RealityCheckResult {
  dsr?: { dsr: number | null; sharpe: number | null; skewness: number | null; kurtosis: number | null; n_returns: number }
  monte_carlo?: {
    p_value: number | null
    percentile: number | null
    mean_random: number | null
    std_random: number | null
    simulated_returns: (number | null)[] | null
  }
  bootstrap_sharpe?: { mean: number; lower_95: number; upper_95: number }
  pbo?: { pbo: number | null; rating: string }
}
