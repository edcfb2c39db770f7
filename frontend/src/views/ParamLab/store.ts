// The parameter lab's state. The form is a draft kept in the window's session storage; the run
// (its phase, progress, results and the experiments) lives in this module for as long as the
// application runs, so that a scan goes on and its result stays while the user is elsewhere.
import { computed, reactive, ref, shallowRef, watch } from 'vue'
import { engineApi } from '../../api/engine'
import { pollJob, type PolledJob } from '../../api/poll'
import {
  CancelParamLabJob,
  DeleteParamExperiment,
  GetParamExperiment,
  GetParamLabJob,
  ListMarketSymbols,
  ListParamExperiments,
  SaveParamExperiment,
  SubmitParamLabScan,
  SubmitParamLabWFO,
} from '../../bridge'
import type { ParamComboRecord, ParamExperimentView, ParamLabJobStatus, ParamLabScanResult, ParamLabWFOResult } from '../../bridge'
import { handleStrategyLowQualityError } from '../../components/workbench'
import { strategyStore, type Strategy } from '../../sdl'
import { MARKET_CRYPTO, useMarketSelection } from '../../stores/market'
import { readStorage, writeStorage } from '../../storage/keys'
import {
  applyParams,
  buildExperiment,
  buildScanRequest,
  buildWfoRequest,
  DRAFT_KEY,
  estimate,
  extractRows,
  failureKind,
  mergeRowsWithGrid,
  recommendation,
  splitSymbols,
  type LabForm,
  type Metric,
  type ParamRow,
  type SearchMode,
} from './paramLab'

export type Tab = 'summary' | 'table' | 'heatmap' | 'wfo' | 'history'
export type Translate = (key: string, args?: Record<string, unknown>) => string

const POLL_MS = 1500
const DEFAULT_SYMBOL: Record<number, string> = { 1: '000001.SZ', 3: 'BTCUSDT' }

const utcDay = (d: Date) => d.toISOString().slice(0, 10)
function yearAgoUtc(): string {
  const d = new Date()
  d.setUTCFullYear(d.getUTCFullYear() - 1)
  return utcDay(d)
}

interface Draft extends LabForm {
  selectedStrategyId: number | null
  paramRows: ParamRow[]
  activeTab: Tab
}

const SEARCH_MODES: SearchMode[] = ['grid', 'random', 'bayesian']
const METRICS: Metric[] = ['total_return', 'sharpe', 'max_drawdown', 'win_rate']
const TABS: Tab[] = ['summary', 'table', 'heatmap', 'wfo', 'history']

function defaultDraft(): Draft {
  return {
    selectedStrategyId: null,
    paramRows: [],
    searchMode: 'grid',
    nTrials: 30,
    optimizeMetric: 'total_return',
    symbols: '',
    startDate: yearAgoUtc(),
    endDate: utcDay(new Date()),
    initialCapital: 100000,
    wfoEnabled: false,
    wfoInMonths: 12,
    wfoOutMonths: 3,
    wfoTrials: 10,
    activeTab: 'summary',
  }
}

const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback)

function readRow(v: unknown): ParamRow | null {
  if (!v || typeof v !== 'object') return null
  const o = v as Record<string, unknown>
  if (typeof o.name !== 'string' || !o.name) return null
  const section = o.section === 'condition' || o.section === 'position' ? o.section : 'indicator'
  return {
    enabled: o.enabled === true,
    name: o.name,
    label: typeof o.label === 'string' ? o.label : o.name,
    section,
    min: num(o.min, 0),
    max: num(o.max, 0),
    step: num(o.step, 1),
    current: num(o.current, 0),
  }
}

// The stored draft, what is missing or of the wrong kind taken from the defaults; rows without
// a name are dropped.
export function readDraft(text: string | null): { draft: Draft; restoredRows: boolean } {
  const d = defaultDraft()
  let o: Record<string, unknown> = {}
  try {
    const v: unknown = text ? JSON.parse(text) : {}
    if (v && typeof v === 'object' && !Array.isArray(v)) o = v as Record<string, unknown>
  } catch {
    // a broken draft is no draft
  }
  const rows = Array.isArray(o.paramRows) ? o.paramRows.map(readRow).filter((r): r is ParamRow => !!r) : null
  const str = (k: string, fallback: string) => (typeof o[k] === 'string' ? (o[k] as string) : fallback)
  return {
    draft: {
      selectedStrategyId: typeof o.selectedStrategyId === 'number' ? o.selectedStrategyId : null,
      paramRows: rows ?? [],
      searchMode: SEARCH_MODES.includes(o.searchMode as SearchMode) ? (o.searchMode as SearchMode) : d.searchMode,
      nTrials: num(o.nTrials, d.nTrials),
      optimizeMetric: METRICS.includes(o.optimizeMetric as Metric) ? (o.optimizeMetric as Metric) : d.optimizeMetric,
      symbols: str('symbols', d.symbols),
      startDate: str('startDate', d.startDate),
      endDate: str('endDate', d.endDate),
      initialCapital: num(o.initialCapital, d.initialCapital),
      wfoEnabled: o.wfoEnabled === true,
      wfoInMonths: num(o.wfoInMonths, d.wfoInMonths),
      wfoOutMonths: num(o.wfoOutMonths, d.wfoOutMonths),
      wfoTrials: num(o.wfoTrials, d.wfoTrials),
      activeTab: TABS.includes(o.activeTab as Tab) ? (o.activeTab as Tab) : d.activeTab,
    },
    restoredRows: !!rows && rows.length > 0,
  }
}

type Polled = ParamLabJobStatus & PolledJob

function createStore() {
  const { marketId } = useMarketSelection()
  const restored = readDraft(readStorage(DRAFT_KEY, 'session'))
  const form = reactive<Draft>(restored.draft)
  let rowsRestored = restored.restoredRows
  if (!form.symbols.trim()) form.symbols = DEFAULT_SYMBOL[marketId.value] ?? DEFAULT_SYMBOL[1]
  watch(form, () => writeStorage(DRAFT_KEY, JSON.stringify(form), 'session'), { deep: true })

  const strategies = shallowRef<Strategy[]>([])
  const selected = computed(() => strategies.value.find((s) => s.id === form.selectedStrategyId) ?? null)
  const extractable = computed(() => extractRows(selected.value?.sdl))

  // Run state.
  const runningScan = ref(false)
  const runningWfo = ref(false)
  const phase = ref<'scan' | 'wfo' | null>(null)
  const error = ref('')
  const progress = ref(0)
  const progressText = ref('')
  const scanResult = shallowRef<ParamLabScanResult | null>(null)
  const wfoResult = shallowRef<ParamLabWFOResult | null>(null)
  const resultStrategyId = ref<number | null>(null)
  const experiments = shallowRef<ParamExperimentView[]>([])
  const loadedExperimentId = ref<number | null>(null)
  const job = ref<{ id: string; market: number } | null>(null)
  const message = ref({ text: '', seq: 0, color: 'success' })
  let runSeq = 0
  let stopPoll: (() => void) | null = null
  let rejectWait: ((err: Error) => void) | null = null
  let t: Translate = (k) => k

  const running = computed(() => runningScan.value || runningWfo.value)
  const badge = computed(() => estimate(form.paramRows, form.searchMode, form.nTrials))

  function notify(text: string, color = 'success') {
    message.value = { text, seq: message.value.seq + 1, color }
  }

  function setRows(rows: ParamRow[]) {
    form.paramRows = rows
  }

  async function loadStrategies(translate: Translate) {
    t = translate
    try {
      strategies.value = await strategyStore.list()
    } catch {
      notify(t('params.loadStrategiesFailed'), 'error')
      return
    }
    if (!strategies.value.some((s) => s.id === form.selectedStrategyId)) {
      form.selectedStrategyId = strategies.value[0]?.id ?? null
      rowsRestored = false
    }
    if (!rowsRestored) setRows(extractable.value)
    rowsRestored = true
    await loadExperiments()
    if (!scanResult.value && experiments.value.length && !running.value) form.activeTab = 'history'
  }

  async function loadExperiments() {
    try {
      experiments.value = (await ListParamExperiments(form.selectedStrategyId ?? 0)) ?? []
    } catch (err) {
      notify(errorText(err), 'error')
    }
  }

  let loadingExperiment = false
  async function selectStrategy(id: number | null) {
    const previous = form.selectedStrategyId
    if (previous === id) return
    form.selectedStrategyId = id
    if (loadingExperiment) return
    setRows(extractable.value)
    if (previous !== null && id !== resultStrategyId.value) clearResult()
    await loadExperiments()
    if (!scanResult.value && experiments.value.length) form.activeTab = 'history'
  }

  function clearResult() {
    scanResult.value = null
    wfoResult.value = null
    resultStrategyId.value = null
    loadedExperimentId.value = null
  }

  // Market changes bring the market's default symbol when none is typed.
  watch(marketId, (id) => {
    if (!form.symbols.trim() || Object.values(DEFAULT_SYMBOL).includes(form.symbols.trim())) form.symbols = DEFAULT_SYMBOL[id] ?? DEFAULT_SYMBOL[1]
  })

  const errorText = (err: unknown) => (err instanceof Error ? err.message : typeof err === 'string' ? err : String(err))

  function waitJob(submit: Promise<string>, market: number, seq: number): Promise<Polled> {
    return submit.then(
      (id) =>
        new Promise<Polled>((resolve, reject) => {
          if (seq !== runSeq) return reject(new Error('cancelled'))
          rejectWait = reject
          job.value = id ? { id, market } : null
          const read = (jid: string): Promise<Polled> =>
            market === MARKET_CRYPTO ? (GetParamLabJob(jid) as Promise<Polled>) : engineApi.getParamLab<Polled>(jid)
          stopPoll = pollJob<Polled>(
            id,
            read,
            (status) => {
              if (seq !== runSeq) return
              progress.value = Math.round((status.progress ?? 0) * 100)
              progressText.value = status.message ?? ''
            },
            (status) => resolve(status),
            (text) => reject(new Error(text)),
            POLL_MS,
          )
        }),
    )
  }

  async function submitScan(market: number, body: unknown): Promise<string> {
    if (market === MARKET_CRYPTO) return SubmitParamLabScan(body as never)
    const r = await engineApi.submitParamLabScan<{ job_id?: string; id?: string }>(body)
    return r?.job_id || r?.id || ''
  }
  async function submitWfo(market: number, body: unknown): Promise<string> {
    if (market === MARKET_CRYPTO) return SubmitParamLabWFO(body as never)
    const r = await engineApi.submitParamLabWFO<{ job_id?: string; id?: string }>(body)
    return r?.job_id || r?.id || ''
  }

  function showFailure(text: string) {
    const kind = failureKind(text)
    if (kind === 'cancelled') return
    if (kind === 'lowQuality') {
      handleStrategyLowQualityError(text)
      error.value = t('params.lowQuality')
    } else if (kind === 'wfoTooShort') error.value = t('params.wfoTooShort')
    else if (kind === 'wfoAllFailed') error.value = t('params.wfoAllFailed')
    else error.value = text
  }

  async function run() {
    if (running.value) return
    const strategy = selected.value
    if (!strategy || !Object.keys(strategy.sdl ?? {}).length) return notify(t('params.selectStrategyFirst'), 'error')
    if (!splitSymbols(form.symbols).length) return notify(t('params.needSymbol'), 'error')
    if (form.startDate > form.endDate) return notify(t('params.badDates'), 'error')
    const est = badge.value
    if (est.kind === 'over') return notify(t('params.gridOver'), 'error')
    if (est.kind === 'none') return notify(t('params.needParam'), 'error')

    const seq = ++runSeq
    const market = marketId.value
    const rows = form.paramRows.map((r) => ({ ...r }))
    const formCopy: LabForm = { ...form }
    error.value = ''
    progress.value = 0
    progressText.value = ''
    phase.value = 'scan'
    runningScan.value = true
    const scanReq = buildScanRequest(formCopy, rows, strategy, market)
    let scan: ParamLabScanResult | null = null
    let wfo: ParamLabWFOResult | null = null
    try {
      const done = await waitJob(submitScan(market, scanReq), market, seq)
      if (seq !== runSeq) return
      scan = done.param_lab_result ?? null
      scanResult.value = scan
      wfoResult.value = null
      resultStrategyId.value = strategy.id
      loadedExperimentId.value = null
      runningScan.value = false
      if (formCopy.wfoEnabled && scan) {
        phase.value = 'wfo'
        progress.value = 0
        runningWfo.value = true
        const wdone = await waitJob(submitWfo(market, buildWfoRequest(scanReq, formCopy, scan)), market, seq)
        if (seq !== runSeq) return
        wfo = wdone.param_lab_wfo_result ?? null
        wfoResult.value = wfo
      }
    } catch (err) {
      if (seq !== runSeq) return
      finishRun()
      showFailure(errorText(err))
      return
    }
    finishRun()
    if (scan) {
      try {
        await SaveParamExperiment(buildExperiment({ strategy, marketId: market, form: formCopy, rows, scan, wfo }))
      } catch (err) {
        if (!error.value) error.value = errorText(err)
      }
      await loadExperiments()
    }
    form.activeTab = formCopy.wfoEnabled && wfo && wfo.windows?.length ? 'wfo' : 'summary'
    notify(t('params.scanDone'))
  }

  function finishRun() {
    stopPoll = null
    rejectWait = null
    runningScan.value = false
    runningWfo.value = false
    phase.value = null
    job.value = null
  }

  function cancel() {
    if (!running.value) return
    runSeq++
    const current = job.value
    stopPoll?.()
    rejectWait?.(new Error('cancelled'))
    finishRun()
    if (current) {
      const p = current.market === MARKET_CRYPTO ? CancelParamLabJob(current.id) : engineApi.cancelParamLab(current.id)
      void Promise.resolve(p).catch(() => {})
    }
    notify(t('params.cancelled'))
  }

  async function applyRecommendation() {
    const strategy = selected.value
    const rec = recommendation(scanResult.value, wfoResult.value)
    if (!strategy || !rec) return
    try {
      const sdl = applyParams(strategy.sdl, rec.values)
      await strategyStore.update({ id: strategy.id, name: strategy.name, description: strategy.description, sdl })
      strategies.value = await strategyStore.list()
      setRows(extractable.value)
      notify(t('params.applied'))
    } catch (err) {
      notify(errorText(err), 'error')
    }
  }

  async function loadExperiment(id: number) {
    let exp: ParamExperimentView | null
    try {
      exp = await GetParamExperiment(id)
    } catch (err) {
      return notify(errorText(err), 'error')
    }
    if (!exp || !exp.results?.length) return notify(t('params.noExperimentData'), 'error')
    const config = (exp.config ?? {}) as Record<string, unknown>
    scanResult.value = {
      experiment_type: exp.experiment_type,
      metric: exp.best_metric_name,
      param_grid: exp.param_grid ?? {},
      results: exp.results,
      best_params: exp.best_params ?? {},
      best_metric_value: exp.best_metric_value,
      default_metrics: (config.default_metrics as ParamComboRecord | null) ?? undefined,
      elapsed_ms: NaN,
    }
    const windows = exp.wfo_windows ?? []
    wfoResult.value = windows.length || exp.wfo_summary ? { windows, summary: exp.wfo_summary ?? ({} as ParamLabWFOResult['summary']) } : null
    loadingExperiment = true
    try {
      if (strategies.value.some((s) => s.id === exp.strategy_id)) await selectStrategy(exp.strategy_id)
    } finally {
      loadingExperiment = false
    }
    resultStrategyId.value = exp.strategy_id
    loadedExperimentId.value = exp.id
    const labels = (config.param_labels ?? {}) as Record<string, string>
    setRows(mergeRowsWithGrid(extractable.value, exp.param_grid, exp.best_params, labels))
    if (Array.isArray(config.symbols)) form.symbols = config.symbols.join(',')
    if (typeof config.start_date === 'string') form.startDate = config.start_date
    if (typeof config.end_date === 'string') form.endDate = config.end_date
    if (typeof config.initial_capital === 'number') form.initialCapital = config.initial_capital
    if (typeof config.n_trials === 'number') form.nTrials = config.n_trials
    if (typeof config.wfo_enabled === 'boolean') form.wfoEnabled = config.wfo_enabled
    if (typeof config.wfo_in_months === 'number') form.wfoInMonths = config.wfo_in_months
    if (typeof config.wfo_out_months === 'number') form.wfoOutMonths = config.wfo_out_months
    if (typeof config.wfo_trials === 'number') form.wfoTrials = config.wfo_trials
    if (METRICS.includes(exp.best_metric_name as Metric)) form.optimizeMetric = exp.best_metric_name as Metric
    const mode = (typeof config.search_mode === 'string' ? config.search_mode : exp.experiment_type) as SearchMode
    if (SEARCH_MODES.includes(mode)) form.searchMode = mode
    form.activeTab = windows.length ? 'wfo' : 'summary'
    notify(t('params.experimentLoaded'))
  }

  async function deleteExperiment(id: number) {
    try {
      await DeleteParamExperiment(id)
    } catch (err) {
      return notify(errorText(err), 'error')
    }
    if (loadedExperimentId.value === id) clearResult()
    await loadExperiments()
  }

  async function searchSymbols(text: string): Promise<{ symbol: string; name: string }[]> {
    const q = text.trim()
    if (marketId.value === MARKET_CRYPTO) {
      const page = await ListMarketSymbols(1, 20, '', `keyword=${encodeURIComponent(q)}`)
      return (page?.symbols ?? []).slice(0, 20).map((s) => ({ symbol: s.symbol, name: s.name ?? '' }))
    }
    const params = new URLSearchParams({ market_id: String(marketId.value), page: '1', page_size: '20', keyword: q })
    const r = await engineApi.get<{ symbols?: { symbol: string; name?: string }[] }>(`/api/v2/market/symbols?${params}`)
    return (r?.symbols ?? []).slice(0, 20).map((s) => ({ symbol: s.symbol, name: s.name ?? '' }))
  }

  return {
    form,
    strategies,
    selected,
    extractable,
    runningScan,
    runningWfo,
    running,
    phase,
    error,
    progress,
    progressText,
    scanResult,
    wfoResult,
    experiments,
    loadedExperimentId,
    message,
    badge,
    setRows,
    loadStrategies,
    selectStrategy,
    run,
    cancel,
    applyRecommendation,
    loadExperiment,
    deleteExperiment,
    searchSymbols,
    clearError: () => (error.value = ''),
  }
}

export type ParamLabStore = ReturnType<typeof createStore>
let store: ParamLabStore | undefined

export function useParamLab(): ParamLabStore {
  store ??= createStore()
  return store
}

// Tests start over.
export function resetParamLab(): void {
  store = undefined
}
