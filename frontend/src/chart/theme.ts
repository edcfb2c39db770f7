// The chart's look in the light and dark themes: greys for grid, axes, crosshair and text,
// the up and down colours for candles, marks and volume bars.
import type { DeepPartial, Styles } from 'klinecharts'
import { COLORS } from './tables'

const VOLUME_OPACITY = 0.65

function rgba(hex: string, alpha: number): string {
  const n = parseInt(hex.slice(1), 16)
  return `rgba(${(n >> 16) & 255},${(n >> 8) & 255},${n & 255},${alpha})`
}

export function chartStyles(dark: boolean): DeepPartial<Styles> {
  const text = dark ? '#9AA4B2' : '#6B7280'
  const line = dark ? 'rgba(154,164,178,0.16)' : 'rgba(107,114,128,0.14)'
  const axis = { axisLine: { color: line }, tickLine: { color: line }, tickText: { color: text } }
  const crossText = { color: '#ffffff', borderColor: text, backgroundColor: text }
  return {
    grid: { horizontal: { color: line }, vertical: { color: line } },
    candle: {
      bar: {
        upColor: COLORS.up,
        downColor: COLORS.down,
        noChangeColor: text,
        upBorderColor: COLORS.up,
        downBorderColor: COLORS.down,
        noChangeBorderColor: text,
        upWickColor: COLORS.up,
        downWickColor: COLORS.down,
        noChangeWickColor: text,
      },
      priceMark: {
        high: { color: text },
        low: { color: text },
        last: { upColor: COLORS.up, downColor: COLORS.down, noChangeColor: text },
      },
      tooltip: {
        // The ticker carries a load counter; the header names the symbol.
        title: { show: false },
        legend: {
          color: text,
          template: [
            { title: 'time', value: '{time}' },
            { title: 'open', value: '{open}' },
            { title: 'high', value: '{high}' },
            { title: 'low', value: '{low}' },
            { title: 'close', value: '{close}' },
            { title: 'change', value: '{change}' },
            { title: 'volume', value: '{volume}' },
            { title: 'turnover', value: '{turnover}' },
          ],
        },
      },
    },
    indicator: {
      ohlc: { upColor: COLORS.up, downColor: COLORS.down, noChangeColor: text },
      bars: [{ upColor: rgba(COLORS.up, VOLUME_OPACITY), downColor: rgba(COLORS.down, VOLUME_OPACITY), noChangeColor: rgba('#9AA4B2', VOLUME_OPACITY) }],
      tooltip: { legend: { color: text } },
    },
    xAxis: axis,
    yAxis: axis,
    separator: { color: line },
    crosshair: {
      horizontal: { line: { color: text }, text: crossText },
      vertical: { line: { color: text }, text: crossText },
    },
  }
}
