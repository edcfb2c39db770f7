// The records of crypto spot trading on the exchange (the program's own key, positions and
// their history, and what the exchange reports). Keys are the JSON keys the program reads and
// writes; optional members are those it leaves out when absent. Times are RFC 3339 texts.

// ---- The exchange key -------------------------------------------------------------------------

export interface ExchangeKeyRequest {
  exchange: string // "gateio", the only exchange the program trades on
  api_key: string
  api_secret: string
  testnet?: boolean // the exchange's test network
}

// The stored key; the secret never leaves the program and shows as "***" when one is set.
export interface ExchangeKeyView {
  id: number
  exchange: string
  api_key: string
  api_secret: string
  testnet: boolean
  created_at: string
  updated_at: string
}

// ---- What the exchange reports ----------------------------------------------------------------

export interface ExchangeTicker {
  symbol: string // the pair, such as BTC_USDT
  last_price: number
  bid: number
  ask: number
  high_24h: number
  low_24h: number
  volume_24h: number // in the quote currency
  change_24h_percent: number
  timestamp: string // when the program read it
}

// One currency with a balance above 0.
export interface ExchangeBalance {
  currency: string
  free: number
  locked: number
  total: number
}

export interface ExchangeOrder {
  order_id: string
  symbol: string
  side: string
  type: string
  price: number
  amount: number
  filled: number
  remaining: number
  status: string
  create_time_ms: number
}

// ---- Positions --------------------------------------------------------------------------------

export interface OpenPositionRequest {
  symbol: string
  exchange?: string // empty: "gateio"
  side?: string // "short" sells; anything else buys and opens a "long"
  order_type?: string // empty: "market"
  quantity: number
  price?: number // limit price
  stop_loss_pct?: number
  take_profit_pct?: number
  strategy_id?: number
}

export interface ClosePositionRequest {
  position_id: number
  quantity?: number // 0 or absent: the whole position; never more than it holds
  reason?: string
}

export interface LivePosition {
  id: number
  symbol: string
  market_id: number
  exchange: string
  side: string // "long" or "short"
  status: string // "open" or "closed"
  entry_price: number
  current_price: number
  quantity: number
  entry_value: number
  current_value: number
  realized_pnl: number
  stop_loss_price?: number
  take_profit_price?: number
  strategy_id?: number
  opened_at: string
  closed_at?: string
  updated_at: string
}

export interface PositionHistoryEntry {
  id: number
  position_id: number
  action: string // "open", "reduce" or "close"
  quantity_change: number
  price: number
  quantity_after: number
  value_after: number
  pnl: number
  pnl_percent: number
  reason: string
  order_id?: number
  snapshot: unknown
  created_at: string
}
