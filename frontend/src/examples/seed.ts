// Seeding of the example strategies into the user's local strategy records, once per catalogue
// version: missing examples are created with their reference statistics, unchanged copies of an
// earlier version are brought up to date, deleted examples stay deleted and the older catalogue's
// examples are removed.
import { GetConfig, type Config } from '../bridge'
import { jsonCopy, normalizeStrategyParameters } from '../sdl/parameters'
import { activeConditions } from '../sdl/universe'
import { strategyStore, withoutCloudMeta, type Strategy, type StrategyStats } from '../sdl/strategyStore'
import { updateSettingsFile } from '../stores/settingsFile'
import { canonicalExampleName, EXAMPLE_CATALOGUE_VERSION, EXAMPLE_STRATEGIES, exampleOf, RETIRED_EXAMPLE_NAMES, type ExampleStrategy } from './catalogue'
import { isObject, type Json } from '../json'

const CLOUD_KEYS = ['cloud_id', 'cloud_sync_status', 'cloud_sync_at'] as const

// Examples the user deleted in this page's life; the settings file keeps them for later runs.
const dismissedThisSession = new Set<string>()

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e)
}

// Called before a strategy is deleted: an example, under any of its names, is not seeded again.
export async function rememberDismissedDefault(name: string): Promise<void> {
  const canonical = canonicalExampleName(name)
  if (!canonical) return
  dismissedThisSession.add(canonical)
  try {
    const listed = (await GetConfig()).dismissed_default_strategies ?? []
    if (listed.includes(canonical)) return
    await updateSettingsFile((config) => {
      const list = Array.isArray(config.dismissed_default_strategies) ? config.dismissed_default_strategies : []
      if (!list.includes(canonical)) config.dismissed_default_strategies = [...list, canonical]
    })
  } catch (e) {
    console.error('rememberDismissedDefault failed', e)
  }
}

export async function applySeedStats(id: number, stats: StrategyStats): Promise<void> {
  try {
    await strategyStore.writeStats(id, {
      lastBacktestAt: stats.lastBacktestAt ?? 0,
      winRate: stats.winRate ?? 0,
      avgReturn: stats.avgReturn ?? stats.annualReturn ?? 0,
      maxReturn: stats.maxReturn ?? 0,
      annualReturn: stats.annualReturn ?? 0,
      maxDrawdown: stats.maxDrawdown ?? 0,
      sharpe: stats.sharpe ?? 0,
    })
  } catch (e) {
    console.error('applySeedStats failed', e)
  }
}

// The document as it is compared with an example's: parameters in object form, no universe and
// no cloud bookkeeping.
function comparable(sdl: unknown): string {
  const copy = withoutCloudMeta(normalizeStrategyParameters(isObject(sdl) ? sdl : {}))
  delete copy.universe
  return JSON.stringify(copy)
}

// The example's document carrying the copy's own range and its link to the cloud copy, so that
// an upgrade neither narrows a strategy's universe nor breaks its cloud sync.
function upgradedDocument(example: ExampleStrategy, copySdl: unknown): Json {
  const doc = jsonCopy(example.sdl)
  const own = isObject(copySdl) ? copySdl : {}
  const universe = activeConditions(own.universe)
  if (universe.length > 0) doc.universe = universe
  const ownMeta = isObject(own.meta) ? own.meta : {}
  const meta = isObject(doc.meta) ? doc.meta : {}
  for (const k of CLOUD_KEYS) if (k in ownMeta) meta[k] = jsonCopy(ownMeta[k])
  if (Object.keys(meta).length > 0) doc.meta = meta
  return doc
}

export interface SeedOptions {
  forceStats?: boolean
  includeDismissed?: boolean
}

export interface SeedResult {
  imported: number
  skipped: number
  removed: number
  upgraded: number
  total: number
}

async function readConfig(): Promise<Partial<Config>> {
  try {
    return (await GetConfig()) ?? {}
  } catch {
    return {}
  }
}

async function runSeeding(options: SeedOptions): Promise<SeedResult> {
  let list: Strategy[] = await strategyStore.list()

  let removed = 0
  for (const s of list) {
    if (!RETIRED_EXAMPLE_NAMES.includes(s.name)) continue
    await strategyStore.delete(s.id)
    removed++
  }
  if (removed > 0) list = await strategyStore.list()

  const config = await readConfig()
  const applyStats =
    !!options.forceStats || config.demo_strategies_seeded !== true || (config.demo_strategies_seed_version ?? 0) < EXAMPLE_CATALOGUE_VERSION

  let upgraded = 0
  const seen = new Set<string>()
  for (const s of list) {
    const example = exampleOf(s)
    if (!example || seen.has(example.name)) continue
    seen.add(example.name)
    if (comparable(s.sdl) !== comparable(example.sdl)) continue // edited by the user: left alone
    const doc = upgradedDocument(example, s.sdl)
    const own = JSON.stringify(normalizeStrategyParameters(isObject(s.sdl) ? s.sdl : {}))
    if (s.name !== example.name || s.description !== example.description || own !== JSON.stringify(doc)) {
      await strategyStore.update({ id: s.id, name: example.name, description: example.description, sdl: doc })
      upgraded++
    }
    if (applyStats) await applySeedStats(s.id, example.stats)
  }
  if (upgraded > 0) list = await strategyStore.list()

  const dismissed = new Set<string>()
  if (!options.includeDismissed) {
    for (const n of dismissedThisSession) dismissed.add(n)
    for (const n of config.dismissed_default_strategies ?? []) if (typeof n === 'string' && n) dismissed.add(n)
  }
  const present = new Set(list.map((s) => canonicalExampleName(s.name) || s.name))

  let imported = 0
  let skipped = 0
  for (const example of EXAMPLE_STRATEGIES) {
    if (present.has(example.name) || dismissed.has(example.name)) {
      skipped++
      continue
    }
    const id = await strategyStore.create({ name: example.name, description: example.description, sdl: example.sdl })
    await applySeedStats(id, example.stats)
    imported++
  }

  if (applyStats) {
    try {
      await updateSettingsFile({ demo_strategies_seeded: true, demo_strategies_seed_version: EXAMPLE_CATALOGUE_VERSION })
    } catch (e) {
      console.error('save seed version failed', e)
    }
  }
  return { imported, skipped, removed, upgraded, total: EXAMPLE_STRATEGIES.length }
}

// One seeding at a time for the whole page: the strategy page and the home page opening together
// share the run in progress (same options) or wait for it, so no example is created twice.
let running: { key: string; promise: Promise<SeedResult> } | undefined
let tail: Promise<unknown> = Promise.resolve()

export function seedDefaultStrategies(options: SeedOptions = {}): Promise<SeedResult> {
  const key = `${!!options.forceStats}/${!!options.includeDismissed}`
  if (running?.key === key) return running.promise
  const run = () => runSeeding(options)
  // Cleared before the callers see the result, so a call after it starts a fresh run.
  const promise: Promise<SeedResult> = tail.then(run, run).finally(() => {
    if (running?.promise === promise) running = undefined
  })
  running = { key, promise }
  tail = promise.catch(() => undefined)
  return promise
}

export interface SeedSummary {
  seeded: number
  upgraded?: number
  skipped: boolean
  error?: string
}

// The home page's form of the seeding: never rejects.
export async function seedDefaultStrategiesIfNeeded(): Promise<SeedSummary> {
  try {
    const r = await seedDefaultStrategies()
    return { seeded: r.imported, upgraded: r.upgraded, skipped: r.imported === 0 && r.upgraded === 0 }
  } catch (e) {
    console.error('seedDefaultStrategiesIfNeeded failed', e)
    return { seeded: 0, skipped: true, error: errorText(e) }
  }
}
