// The records of saved parameter experiments, favorites and the market-3 listings. Keys are
// the JSON keys the program reads and writes; optional members are those it leaves out when
// empty. A number the program could not compute, or a quote value a row lacks, arrives as null.

import type { ParamComboRecord, ParamRange, WFOSummary, WFOWindowResult } from './jobs'

// ---- Parameter experiments ------------------------------------------------------------------

export interface ParamExperimentSaveRequest {
  strategy_id?: number
  strategy_name?: string
  market_id?: number
  experiment_type?: string // the lab's kind of run
  param_grid?: Record<string, ParamRange>
  results?: ParamComboRecord[]
  best_params?: Record<string, number>
  best_metric_value?: number
  best_metric_name?: string
  wfo_summary?: WFOSummary // kept and handed back as sent
  wfo_windows?: WFOWindowResult[]
  config?: Record<string, unknown>
}

export interface ParamExperimentView {
  id: number
  strategy_id: number
  strategy_name: string
  market_id: number
  experiment_type: string
  best_metric_value: number
  best_metric_name: string
  best_params: Record<string, number>
  param_grid?: Record<string, ParamRange>
  results?: ParamComboRecord[] // GetParamExperiment only
  wfo_summary?: WFOSummary // the stored summary in either stored form
  wfo_windows?: WFOWindowResult[] // GetParamExperiment only
  config?: Record<string, unknown>
  created_at: number // Unix seconds
}

// ---- Favorites --------------------------------------------------------------------------------

export interface FavoriteView {
  symbol: string
  market_id: number // ignored by ReplaceFavorites: the call's market counts
  name: string
}

// ---- Market listings (market 3) -----------------------------------------------------------

export interface SymbolInfo {
  symbol: string
  name: string
  price: number | null
  change_pct: number | null
  volume: number | null
  amount: number | null
  trade_date?: string
}

export interface SymbolsPage {
  symbols: SymbolInfo[]
  total: number
  page: number // after the program's clamping
  page_size: number
}

export interface IndicesResult {
  indices: SymbolInfo[]
}
