// A market list item as its card shows it: the figures of its "backtest" object when it has
// one, else of the item, and its report address.
import type { CardFigures } from './figures'
import { isObject, type Json } from '../../json'

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined)

export function marketItemFigures(item: Json): CardFigures {
  const src = isObject(item.backtest) ? item.backtest : item
  return {
    lastBacktestAt: item.backtest_at ?? src.backtest_at,
    annualReturn: num(src.annual_return) ?? num(src.avg_return),
    winRate: num(src.win_rate),
    bestReturn: num(src.best_return),
    maxDrawdown: num(src.max_drawdown),
    sharpe: num(src.sharpe),
  }
}

export function marketReportUrl(item: Json): string {
  const own = typeof item.report_url === 'string' ? item.report_url : ''
  const bt = isObject(item.backtest) && typeof item.backtest.report_url === 'string' ? item.backtest.report_url : ''
  return own || bt
}
