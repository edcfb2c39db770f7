// The records of the strategy and backtest-history methods. Keys are the JSON keys the program
// reads and writes; optional members are those it leaves out when absent or empty. Times are
// Unix seconds; statistics are percent (the drawdown positive).

// A saved strategy. The document is the JSON text as it was sent; the statistics of the last
// backtest are absent until one was written, and best_trade (a BestTrade as JSON text) until
// a run had one.
export interface StrategyRecord {
  id: number
  name: string
  description: string
  sdl_json: string
  created_at: number
  updated_at: number
  last_backtest_at: number
  win_rate?: number
  avg_return?: number
  max_return?: number
  annual_return?: number
  max_drawdown?: number
  sharpe?: number
  best_trade?: string
}

// What create and update send; create ignores the id. An empty document is stored as "{}".
export interface StrategyInput {
  id?: number
  name: string
  description?: string
  sdl_json?: string
}

// Statistics written directly; they replace the strategy's and empty its best-trade card.
export interface StrategyStatsInput {
  last_backtest_at?: number
  win_rate?: number
  avg_return?: number
  max_return?: number
  annual_return?: number
  max_drawdown?: number
  sharpe?: number
}

// The best-trade card of the strategy list (the decoded best_trade text).
export interface BestTrade {
  symbol?: string
  code?: string
  name?: string
  buy_date?: string
  sell_date?: string
  buy?: number
  sell?: number
  ret_pct: number
  spark?: number[]
  trades?: number
  start_date?: string
  end_date?: string
}

// A saved backtest run. The list leaves out both JSON texts; strategy_id (not stored) names
// the strategy whose statistics a save writes, else the newest strategy of strategy_name.
export interface BacktestHistoryEntry {
  id?: number
  mode: string // "batch" or "linear"
  market_id: number
  strategy_id?: number
  strategy_name: string
  start_date: string
  end_date: string
  created_at?: number
  config_json?: string
  result_json?: string
}
