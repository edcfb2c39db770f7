// The records of the K-line toolkit: what the kline service hands back, what the chart draws,
// and the trades drawn over it and listed by the views.

// One bar of the kline service: prices as traded ("_raw") and back-adjusted ("_adj").
export interface KlineBar {
  time: string | number
  open_raw?: number
  high_raw?: number
  low_raw?: number
  close_raw?: number
  open_adj?: number
  high_adj?: number
  low_adj?: number
  close_adj?: number
  volume?: number
  amount?: number
  adj_factor?: number
}

export interface KlineSeries {
  symbol: string
  name: string
  precision: string
  truncated: boolean // the service cut the series
  bars: KlineBar[]
}

// One bar as the chart draws it; the chart library reads the extra keys of a bar as they are.
export interface ChartBar {
  timestamp: number // milliseconds
  open: number
  high: number
  low: number
  close: number
  volume: number
  turnover: number
  adjFactor: number
  equity?: number
  portfolio?: number
  [key: string]: unknown
}

export interface ChartFill {
  timestamp: number
  price: number
  raw?: number
  adj?: number
  shares?: number
  amount?: number
  reason?: string
}

// One trade, closed or still held. Percent fields are percents (5 means 5 %).
export interface ChartTrade {
  id: string
  open: boolean
  entryTime: number
  exitTime?: number
  entryIndex?: number
  exitIndex?: number
  entryPrice?: number
  exitPrice?: number
  exitRaw?: number
  exitAdj?: number
  shares?: number
  pnl?: number
  sellAmount?: number
  pnlPct?: number
  holdBars?: number
  buyReason?: string
  sellReason?: string
  fills: ChartFill[]
  mae?: number
  mfe?: number
  markOnly?: boolean
}

export type PriceMode = 'hfq' | 'none'
