// The records of the monitor-task and holdings-ledger methods. Keys are the JSON keys the
// program reads and writes. Strategy documents travel as plain JSON objects in either form.

// One condition of a "filter" universe, as the filter editor writes it. Bounds and dates may
// be sent as numbers; they come back as texts.
export interface MonitorFilterCondition {
  field_id: string
  params: {
    min?: string | number
    max?: string | number
    enabled?: boolean
    values?: string[]
    before?: string | number
  }
}

// A new task. A list left out (or null) is stored as no list, an empty one as a list. The
// interval is at least 900 s; "auto_start" false stores the task stopped.
export interface MonitorCreateRequest {
  name?: string
  symbols?: string[] | null
  target_mode?: 'symbols' | 'all' | 'filter' | 'random' | 'favorites' | 'holdings' | string
  target_random_n?: number
  filter_conditions?: MonitorFilterCondition[] | null
  market_id: number
  strategy_id?: number
  sdl_strategy?: Record<string, unknown>
  interval_sec?: number
  warmup_days?: number
  timeframe?: '1d' | '1h' | '1m' | string
  server_url?: string
  action_type?: 'notify' | 'both' | string
  notification_channels?: string[]
  auto_start?: boolean
  parent_task_id?: string
}

// The configuration of a task replaces the stored one; status and run figures stay.
export type MonitorUpdateRequest = { id: string } & Omit<MonitorCreateRequest, 'auto_start' | 'parent_task_id'>

// A stored task. Times are RFC 3339 in the machine's zone; last_run_at is left out until the
// task ran. today_count counts the task's hits on the latest hit day of its market.
export interface MonitorTaskView {
  id: string
  name: string
  symbols: string[] | null
  target_mode: string
  target_random_n: number
  filter_conditions: MonitorFilterCondition[] | null
  market_id: number
  strategy_id: number
  sdl_strategy: Record<string, unknown>
  interval_sec: number
  warmup_days: number
  timeframe: string
  server_url: string
  action_type: string
  notification_channels: string[]
  parent_task_id: string
  run_count: number
  trigger_count: number
  today_count: number
  created_at: string
  last_run_at?: string
  last_error: string
  status: 'running' | 'stopped' | string
}

// A stored hit. time is the bar's time ("YYYY-MM-DD hh:mm:ss", or a day for risk exits);
// a holdings monitor's exits are stored under its parent's task_id.
export interface MonitorHitView {
  id: number
  task_id: string
  symbol: string
  signal: 'entry' | 'exit' | 'add' | string
  price: number
  time: string
  status: 'preview' | 'confirmed' | 'expired' | 'applied' | string
  indicator_values: Record<string, number>
}

// A buy from an entry signal (hit_id) or by hand (task_id and symbol).
export interface ConfirmBuyRequest {
  hit_id?: number
  task_id?: string
  symbol?: string
  name?: string
  source?: 'live' | 'paper' | string
  price?: number
  market_id?: number
  strategy_id?: number
  entry_time?: string
}

// The next pyramid tier from a confirmed "add" signal; price 0 takes the signal's.
export interface ConfirmAddRequest {
  hit_id: number
  price?: number
}

// Price 0 sells at the entry price.
export interface ConfirmSellRequest {
  holding_id: number
  price?: number
}

export interface UpdateHoldingCostRequest {
  holding_id: number
  price: number
}

// A holding of the ledger. entry_price is the average cost; dates are "YYYY-MM-DD" of the
// machine's calendar; the risk limits are those of the task's strategy (0 when none).
export interface HoldingView {
  id: number
  market_id: number
  strategy_id: number
  strategy_name: string
  task_id: string
  symbol: string
  name: string
  source: string
  status: 'open' | 'closed' | string
  entry_price: number
  entry_time: string
  exit_price: number
  exit_time: string
  exit_reason: string
  exit_pending: boolean
  hold_days: number
  stop_loss_pct: number
  take_profit_pct: number
  max_hold_bars: number
  pyramid_level: number
}
