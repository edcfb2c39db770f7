// The records of the chart methods.

// A K-line request through the program's signed kline service. engine_url is the remote engine
// service's base address as the web application uses it; precision, start and end are passed on
// unchanged and the symbol is sent trimmed and upper-cased.
export interface KlineRequest {
  engine_url: string
  symbol: string
  precision: string
  start: string
  end: string
}
