// The chart controller: one candlestick chart in an element, fed the whole bar list at once
// through a data loader (no further history), with the live-bar subscription kept for
// appendBar.
import { dispose, init, registerIndicator, registerOverlay, type Chart, type DataLoader, type KLineData } from 'klinecharts'
import { shallowRef } from 'vue'
import { atrIndicator, equityIndicator } from './indicators'
import { TOOLKIT_OVERLAYS } from './overlays'
import { periodRow } from './tables'
import { chartStyles } from './theme'
import type { ChartBar } from './types'

let registered = false

// The custom indicators and overlays, once per application.
export function registerChartExtensions(): void {
  if (registered) return
  registered = true
  registerIndicator(atrIndicator as never)
  registerIndicator(equityIndicator as never)
  for (const o of TOOLKIT_OVERLAYS) registerOverlay(o)
}

const SET_DATA_WAIT_MS = 300
const FIT = { axisWidth: 72, minSpace: 2, maxSpace: 10, rightOffset: 8, minWidth: 80 }

// The bar spacing that shows every bar: what the width leaves after the price axis, kept to
// 2 … 10 pixels; null when the chart is too narrow to fit anything.
export function fitBarSpace(width: number, bars: number): number | null {
  if (!(width >= FIT.minWidth) || bars <= 0) return null
  return Math.min(FIT.maxSpace, Math.max(FIT.minSpace, (width - FIT.axisWidth) / bars))
}

export interface SetDataOptions {
  symbol: string
  period?: string // "1d", "1h" or "1m"
  precision?: number
}

export function useCandleChart() {
  const chart = shallowRef<Chart | null>(null)
  let element: HTMLElement | null = null
  let bars: ChartBar[] = []
  let live: ((bar: KLineData) => void) | null = null
  let taken: (() => void) | null = null
  let ticker = 0
  let periodValue = ''

  const loader: DataLoader = {
    getBars: ({ callback }) => {
      callback(bars as KLineData[], false)
      taken?.()
    },
    subscribeBar: ({ callback }) => {
      live = callback
    },
    unsubscribeBar: () => {
      live = null
    },
  }

  return {
    chart,
    mount(el: HTMLElement, opts: { dark?: boolean; locale?: string } = {}) {
      registerChartExtensions()
      element = el
      // The chart library follows its element's size changes itself.
      const c = init(el, { locale: opts.locale ?? 'zh-CN', timezone: 'Asia/Shanghai', styles: chartStyles(!!opts.dark) })
      if (!c) throw new Error('chart could not be created')
      c.setDataLoader(loader)
      periodValue = '' // a new chart has no period yet
      chart.value = c
    },
    unmount() {
      if (element) dispose(element)
      element = null
      live = null
      chart.value = null
    },
    // Resolves when the chart has taken the bars, or after 300 ms at the latest.
    setData(next: readonly ChartBar[], opts: SetDataOptions): Promise<void> {
      bars = [...next]
      const c = chart.value
      if (!c) return Promise.resolve()
      return new Promise<void>((resolve) => {
        const timer = setTimeout(done, SET_DATA_WAIT_MS)
        function done() {
          clearTimeout(timer)
          taken = null
          resolve()
        }
        taken = done
        const period = opts.period ?? '1d'
        // A new ticker each time, so the same symbol loads again.
        ticker++
        if (period !== periodValue) {
          periodValue = period
          c.setPeriod(periodRow(period).chart)
        }
        c.setSymbol({ ticker: `${opts.symbol}#${ticker}`, pricePrecision: opts.precision ?? 2, volumePrecision: 0 })
      })
    },
    getBars: (): readonly ChartBar[] => bars,
    fitAllBars() {
      const c = chart.value
      const width = c?.getSize()?.width ?? 0
      const space = fitBarSpace(width, bars.length)
      if (!c || space === null) return
      c.setBarSpace(space)
      c.setOffsetRightDistance(FIT.rightOffset)
      c.scrollToRealTime()
    },
    appendBar(bar: ChartBar): boolean {
      if (!live) return false
      bars.push(bar)
      live(bar as KLineData)
      return true
    },
    setTheme(dark: boolean) {
      chart.value?.setStyles(chartStyles(dark))
    },
    screenshot(dark: boolean): string {
      return chart.value?.getConvertPictureUrl(true, 'png', dark ? '#111827' : '#ffffff') ?? ''
    },
  }
}

export type CandleChart = ReturnType<typeof useCandleChart>
