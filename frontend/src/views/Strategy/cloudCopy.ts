// Copying a local strategy to the user's cloud strategies: the body the website takes, created
// once and updated from then on through the cloud id kept in the document's meta.
import { websiteApi } from '../../account/website'
import { displayStats, type DisplayStats } from '../../examples/display'
import { cloudIdOf, markCloudSynced, strategyStore, withoutCloudMeta, type Strategy } from '../../sdl/strategyStore'
import { isObject, type Json } from '../../json'

export interface CloudBodyInput {
  name: string
  description: string
  sdl: unknown
  stats?: DisplayStats
  marketId: number
}

export function cloudBody(input: CloudBodyInput): Json {
  const doc = withoutCloudMeta(input.sdl)
  const meta = isObject(input.sdl) && isObject(input.sdl.meta) ? input.sdl.meta : {}
  const metaMarket = Number(meta.market_id)
  const body: Json = {
    name: input.name,
    description: input.description,
    sdl_json: JSON.stringify(doc),
    market_id: metaMarket > 0 ? metaMarket : input.marketId || 1,
    source: 'desktop',
  }
  const s = input.stats
  const put = (key: string, v: number | undefined) => {
    if (typeof v === 'number' && Number.isFinite(v)) body[key] = v
  }
  if (s) {
    put('bt_annual', s.annualReturn)
    put('bt_drawdown', s.maxDrawdown)
    put('bt_sharpe', s.sharpe)
    put('bt_winrate', s.winRate)
    put('bt_best', s.maxReturn)
  }
  return body
}

// The id of a created cloud strategy: in the reply's data or the reply itself, "id", else
// "strategy_id", else "strategy"."id".
export function createdCloudId(reply: unknown): string {
  const o = isObject(reply) ? reply : {}
  const r = isObject(o.data) ? o.data : o
  const strategy = isObject(r.strategy) ? r.strategy : {}
  const id = r.id ?? r.strategy_id ?? strategy.id
  return id == null ? '' : String(id).trim()
}

export interface CopyDeps {
  create(body: Json): Promise<unknown>
  update(id: string, body: Json): Promise<unknown>
  store: Pick<typeof strategyStore, 'update'>
}

export const defaultCopyDeps = (): CopyDeps => ({
  create: (body) => websiteApi.createCloudStrategy(body),
  update: (id, body) => websiteApi.updateCloudStrategy(id, body),
  store: strategyStore,
})

// Sends the record to the cloud; answers whether an existing cloud strategy was updated. The
// local document then carries the cloud id, marked synchronised.
export async function copyToCloud(
  record: Strategy,
  shown: { name: string; description: string },
  marketId: number,
  deps: CopyDeps = defaultCopyDeps(),
): Promise<{ updated: boolean; cloudId: string }> {
  const body = cloudBody({
    name: record.name || shown.name,
    description: record.description || shown.description || '',
    sdl: record.sdl,
    stats: displayStats(record),
    marketId,
  })
  let cloudId = cloudIdOf(record)
  const updated = cloudId !== ''
  if (updated) await deps.update(cloudId, body)
  else cloudId = createdCloudId(await deps.create(body))
  if (!cloudId) throw new Error('复制到云端失败')
  await deps.store.update({ id: record.id, name: record.name, description: record.description, sdl: markCloudSynced(record.sdl, cloudId) })
  return { updated, cloudId }
}
