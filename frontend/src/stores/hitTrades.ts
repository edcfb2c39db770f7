// The buy, add and sell actions on monitor hits that the signal views share: each writes the
// local holdings ledger only (prices stored back-adjusted), reports through the view's notice
// and its texts, and keeps the view's busy flag while it runs.
import type { Ref } from 'vue'
import type { HoldingView } from '../bridge'
import type { PromptRequest } from '../components/workbench/promptDialog'
import type { HoldingsStore } from './holdings'

export interface HitTrade {
  id: number
  taskId: string
  strategyId: number
  symbol: string
  name: string
  price?: number // the raw price to trade at: the latest close, else the hit's raw price
  adj?: number // the hit's stored (back-adjusted) price
}

export interface HitTradeTexts {
  bought: string
  buyFailed: string
  badPrice: string
  liveTitle: (name: string) => string
  liveNote: string
  fillPrice: string
  added: string
  addFailed: string
  sellTitle: (name: string) => string
  sellNote: string
  sold: string
  sellFailed: string
}

export interface HitTradeOptions {
  holdings: HoldingsStore
  marketId: Ref<number>
  busy: Ref<boolean>
  ask: (p: PromptRequest) => void
  notify: (text: string, ok: boolean) => void
  texts: () => HitTradeTexts // read at each action, so a language switch applies
  // Runs after a successful buy or add (a view reloads its hits, say).
  after?: { buy?: () => Promise<unknown>; add?: () => Promise<unknown>; sell?: () => Promise<unknown> }
}

const errorText = (err: unknown, fallback: string) => (err instanceof Error && err.message ? err.message : fallback)

export function useHitTrades(o: HitTradeOptions) {
  const { holdings } = o

  // One ledger write with the view's notice after it, and its busy flag around it unless the
  // write runs inside a prompt (which shows its own).
  async function attempt(work: () => Promise<unknown>, ok: () => string, failed: () => string, busy = true): Promise<void> {
    if (busy) o.busy.value = true
    try {
      await work()
      o.notify(ok(), true)
    } catch (err) {
      o.notify(errorText(err, failed()), false)
    } finally {
      if (busy) o.busy.value = false
    }
  }

  function buy(r: HitTrade, source: 'paper' | 'live', raw: number): Promise<void> {
    return attempt(
      async () => {
        await holdings.confirmBuy({
          hitId: r.id,
          taskId: r.taskId,
          symbol: r.symbol,
          name: r.name,
          source,
          price: holdings.priceToStore(r.symbol, raw, r.adj),
          marketId: o.marketId.value,
          strategyId: r.strategyId,
        })
        await o.after?.buy?.()
      },
      () => o.texts().bought,
      () => o.texts().buyFailed,
    )
  }

  function paperBuy(r: HitTrade) {
    if (!r.price) return o.notify(o.texts().badPrice, false)
    void buy(r, 'paper', r.price)
  }

  // A price that is not a positive number keeps the dialog open.
  function liveBuy(r: HitTrade) {
    o.ask({
      title: o.texts().liveTitle(r.name),
      note: o.texts().liveNote,
      priceLabel: o.texts().fillPrice,
      price: r.price?.toFixed(2) ?? '',
      action: async (price) => {
        if (!(price !== undefined && Number.isFinite(price) && price > 0)) {
          o.notify(o.texts().badPrice, false)
          return false
        }
        await buy(r, 'live', price)
      },
    })
  }

  function confirmAdd(r: HitTrade): Promise<void> {
    return attempt(
      async () => {
        await holdings.confirmAdd({ hitId: r.id, price: r.price ? holdings.priceToStore(r.symbol, r.price, r.adj) : 0 })
        await o.after?.add?.()
      },
      () => o.texts().added,
      () => o.texts().addFailed,
    )
  }

  // At the latest back-adjusted close, after a confirmation.
  function sell(h: HoldingView | undefined, name: string) {
    if (!h) return o.notify(o.texts().sellFailed, false)
    o.ask({
      title: o.texts().sellTitle(name),
      note: o.texts().sellNote,
      action: () =>
        attempt(
          async () => {
            await holdings.confirmSell(h.id, holdings.adjLast(h))
            await o.after?.sell?.()
          },
          () => o.texts().sold,
          () => o.texts().sellFailed,
          false,
        ),
    })
  }

  return { paperBuy, liveBuy, confirmAdd, sell }
}
