// The five figures of a strategy card (annual return, win rate, best return, drawdown, Sharpe),
// shared by the local, cloud and market cards.
import { cardDrawdownPercent, cardSignedPercent } from '../../examples/display'

export interface CardFigures {
  lastBacktestAt?: unknown
  annualReturn?: number
  winRate?: number
  bestReturn?: number
  maxDrawdown?: number
  sharpe?: number
}

export interface FigureCell {
  key: string
  label: string
  text: string
  colour: string
}

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)

const signedColour = (text: string) => (!text || text === '—' ? '' : text.startsWith('-') ? 'down' : 'up')

// Every figure reads "—" unless the figures carry a backtest time.
export function figureCells(f: CardFigures | undefined, label: (key: string) => string): FigureCell[] {
  const on = !!f && !!f.lastBacktestAt
  const annual = on ? cardSignedPercent(f.annualReturn) : '—'
  const best = on ? cardSignedPercent(f.bestReturn) : '—'
  return [
    { key: 'annual', label: label('figAnnual'), text: annual, colour: signedColour(annual) },
    { key: 'winRate', label: label('figWinRate'), text: on && num(f.winRate) ? `${Math.round(f.winRate)}%` : '—', colour: '' },
    { key: 'best', label: label('figBest'), text: best, colour: signedColour(best) },
    { key: 'drawdown', label: label('figDrawdown'), text: on ? cardDrawdownPercent(f.maxDrawdown) : '—', colour: '' },
    { key: 'sharpe', label: label('figSharpe'), text: on && num(f.sharpe) ? f.sharpe.toFixed(2) : '—', colour: '' },
  ]
}
