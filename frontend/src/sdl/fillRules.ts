// The fill timing of a backtest's buys and sells: the next bar's open (the default) or close.
export type FillTiming = 'next_open' | 'next_close'

export const DEFAULT_FILL_TIMING: FillTiming = 'next_open'
