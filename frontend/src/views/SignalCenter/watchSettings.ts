// The watch settings of the signal centre: the pool, frequency and channels every watched task
// follows, the robot addresses, the WeChat status, and applying them to every watched task.
import QRCode from 'qrcode'
import { reactive, ref } from 'vue'
import { useAccount, useLoginDialog, websiteApi } from '../../account'
import {
  GetMonitorNotificationConfig,
  SaveMonitorNotificationConfig,
  SyncMarketFavorites,
  TestMonitorNotification,
  UpdateMonitorTask,
  type ChannelConfig,
  type MonitorNotificationConfigView,
} from '../../bridge'
import { documentUniverse } from '../../sdl/universe'
import type { Strategy } from '../../sdl/strategyStore'
import { favoritesOf } from '../../stores/favorites'
import type { StrategySubscribe } from '../../stores/strategySubscribe'
import { isObject } from '../../json'

export type Pool = 'all' | 'favorites' | 'symbols'
export type Frequency = 'close' | '15m'
export type Channel = 'desktop' | 'feishu' | 'dingtalk' | 'wechat'
export type RobotChannel = 'feishu' | 'dingtalk'
type Translate = (key: string, params?: Record<string, unknown>) => string

export const CHANNELS: readonly Channel[] = ['desktop', 'feishu', 'dingtalk', 'wechat']
export const ROBOTS: readonly RobotChannel[] = ['feishu', 'dingtalk']
const INTRADAY_SEC = 900
const DAILY_SEC = 86400

export interface WechatStatus {
  loaded: boolean
  subscribed: boolean
  qrUrl: string
  bindUrl: string
  bindQr: string
  error: string
}

export interface Outcome {
  ok: boolean
  text?: string
}

// Codes split on blanks, commas and semicolons (either width).
export function parseCodes(text: string): string[] {
  return text.split(/[\s,;，；]+/).map((s) => s.trim()).filter(Boolean)
}

// The chosen channels after a toggle: "desktop" is never the last one removed, and comes back
// when nothing would be left.
export function toggledChannels(chosen: readonly string[], channel: Channel): Channel[] {
  const set = new Set(chosen.filter((c): c is Channel => (CHANNELS as readonly string[]).includes(c)))
  if (set.has(channel)) {
    if (!(channel === 'desktop' && set.size === 1)) set.delete(channel)
  } else {
    set.add(channel)
  }
  if (set.size === 0) set.add('desktop')
  return CHANNELS.filter((c) => set.has(c))
}

const truthy = (v: unknown) => v === true || v === 1 || v === '1'

// The parts of a notify-status reply that may carry the status: the reply, its "data", its
// "notify" and "data"."notify".
export function readNotifyStatus(reply: unknown): { subscribed: boolean; qrUrl: string; bindUrl: string } {
  const r = isObject(reply) ? reply : {}
  const data = isObject(r.data) ? r.data : {}
  const parts = [r, data, isObject(r.notify) ? r.notify : {}, isObject(data.notify) ? data.notify : {}]
  const pick = (key: string) => {
    for (const p of parts) if (typeof p[key] === 'string' && p[key]) return p[key] as string
    return ''
  }
  return { subscribed: parts.some((p) => truthy(p.subscribed)), qrUrl: pick('qr_url'), bindUrl: pick('bind_url') }
}

export function useWatchSettings(opts: {
  sub: StrategySubscribe
  strategies: () => readonly Strategy[]
  builtInQr: () => string
  t: Translate
}) {
  const { sub, t } = opts
  const account = useAccount()
  const { openLogin } = useLoginDialog()
  const state = reactive({
    pool: 'all' as Pool,
    frequency: 'close' as Frequency,
    channels: ['desktop'] as Channel[],
    symbolText: '',
    addresses: { feishu: '', dingtalk: '' } as Record<RobotChannel, string>,
    saving: false,
  })
  const wechat = reactive<WechatStatus>({ loaded: false, subscribed: false, qrUrl: '', bindUrl: '', bindQr: '', error: '' })
  const loaded = ref(false)
  let stored: MonitorNotificationConfigView | null = null

  const channelName = (c: Channel) => t(`monitor.ch${c[0].toUpperCase()}${c.slice(1)}`)

  async function readWechat(): Promise<void> {
    Object.assign(wechat, { subscribed: false, qrUrl: opts.builtInQr(), bindUrl: '', bindQr: '', error: '' })
    if (account.isLoggedIn.value) {
      try {
        const s = readNotifyStatus(await websiteApi.notifyStatus())
        Object.assign(wechat, { subscribed: s.subscribed, qrUrl: s.qrUrl || opts.builtInQr(), bindUrl: s.bindUrl })
        if (s.bindUrl) wechat.bindQr = await QRCode.toDataURL(s.bindUrl, { width: 180, margin: 1 })
      } catch (err) {
        wechat.error = err instanceof Error ? err.message : String(err)
      }
    }
    wechat.loaded = true
  }

  async function load(): Promise<void> {
    try {
      stored = await GetMonitorNotificationConfig()
    } catch {
      stored = null
    }
    state.addresses.feishu = stored?.feishu?.webhook_url ?? ''
    state.addresses.dingtalk = stored?.dingtalk?.webhook_url ?? ''
    const watch = stored?.watch
    let channels: string[]
    if (watch && (watch.pool || watch.channels?.length)) {
      state.pool = watch.pool === 'favorites' || watch.pool === 'symbols' ? watch.pool : 'all'
      if (watch.interval === 'close' || watch.interval === '15m') state.frequency = watch.interval
      channels = [...(watch.channels ?? [])]
      state.symbolText = watch.symbols ?? ''
    } else {
      const first = sub.marketTasks.value[0]
      state.pool = first?.target_mode === 'favorites' || first?.target_mode === 'symbols' ? first.target_mode : 'all'
      state.frequency = first && !(first.interval_sec > INTRADAY_SEC) ? '15m' : 'close'
      channels = first?.notification_channels?.length ? [...first.notification_channels] : ['desktop']
      state.symbolText = (first?.symbols ?? []).join('\n')
    }
    for (const r of ROBOTS) if (stored?.[r]?.enabled) channels.push(r)
    const set = new Set(channels)
    state.channels = CHANNELS.filter((c) => set.has(c))
    if (!state.channels.length) state.channels = ['desktop']
    if (state.channels.includes('wechat')) await readWechat()
    loaded.value = true
  }

  function configToSave(robot?: RobotChannel): MonitorNotificationConfigView {
    const channel = (c: RobotChannel): ChannelConfig => ({
      ...(stored?.[c] ?? {}),
      enabled: state.channels.includes(c) || c === robot,
      webhook_url: state.addresses[c].trim(),
    })
    return {
      feishu: channel('feishu'),
      dingtalk: channel('dingtalk'),
      wecom: { ...(stored?.wecom ?? {}), enabled: false, webhook_url: '' },
      watch: { pool: state.pool, interval: state.frequency, channels: [...state.channels], symbols: state.symbolText },
    }
  }

  async function save(robot?: RobotChannel): Promise<void> {
    const config = configToSave(robot)
    await SaveMonitorNotificationConfig(config)
    stored = config
  }

  // The first check that fails, as its message; "wechat" while logged out opens the login.
  function failedCheck(interactive: boolean): string {
    if (!sub.marketTasks.value.length) return t('monitor.noTasks')
    if (state.pool === 'favorites' && !favoritesOf(sub.marketId.value).length) return t('monitor.emptyFavorites')
    if (state.pool === 'symbols' && !parseCodes(state.symbolText).length) return t('monitor.needSymbols')
    if (state.channels.includes('wechat') && !account.isLoggedIn.value) {
      if (interactive) openLogin()
      return t('monitor.wechatLogin')
    }
    for (const r of ROBOTS) if (state.channels.includes(r) && !state.addresses[r].trim()) return t('monitor.needAddress', { name: channelName(r) })
    return ''
  }

  async function updateTasks(): Promise<void> {
    const market = sub.marketId.value
    const favorites = favoritesOf(market).map((f) => f.symbol)
    if (state.pool === 'favorites') await SyncMarketFavorites(market, favorites).catch(() => undefined)
    const codes = parseCodes(state.symbolText)
    const channels = state.channels.filter((c) => (c as string) !== 'wecom')
    for (const task of sub.marketTasks.value) {
      const own = opts.strategies().find((s) => s.id === task.strategy_id)
      const universe = state.pool === 'all' ? documentUniverse(own?.sdl, market) : []
      const mode = state.pool === 'all' && universe.length ? 'filter' : state.pool
      await UpdateMonitorTask({
        id: task.id,
        name: task.name,
        market_id: task.market_id,
        strategy_id: task.strategy_id,
        sdl_strategy: own?.sdl ?? task.sdl_strategy,
        warmup_days: task.warmup_days,
        server_url: task.server_url,
        target_mode: mode,
        filter_conditions: state.pool === 'all' ? universe : [],
        symbols: mode === 'symbols' ? codes : mode === 'favorites' ? favorites : [],
        target_random_n: task.target_random_n || 10,
        interval_sec: state.frequency === '15m' ? INTRADAY_SEC : DAILY_SEC,
        timeframe: '1d',
        action_type: 'notify',
        notification_channels: channels,
      })
    }
  }

  // The apply button: every check, then the settings, the favourites and every task.
  async function apply(): Promise<Outcome> {
    const failed = failedCheck(true)
    if (failed) return { ok: false, text: failed }
    state.saving = true
    try {
      await save()
      await updateTasks()
      await sub.reload()
      return { ok: true, text: t('monitor.updated') }
    } catch (err) {
      return { ok: false, text: err instanceof Error && err.message ? err.message : t('monitor.saveFailed') }
    } finally {
      state.saving = false
    }
  }

  // A change after the first load: the settings are saved, the tasks follow when every check
  // passes; nothing is shown.
  async function applySilently(): Promise<void> {
    if (!loaded.value) return
    try {
      await save()
      if (!failedCheck(false)) {
        await updateTasks()
        await sub.reload()
      }
    } catch {
      // the next change or the apply button tries again
    }
  }

  let timer: ReturnType<typeof setTimeout> | undefined
  function applyLater(ms = 400): void {
    clearTimeout(timer)
    timer = setTimeout(() => void applySilently(), ms)
  }

  // Choosing WeChat while logged out opens the login instead.
  async function toggleChannel(c: Channel): Promise<Outcome> {
    if (c === 'wechat' && !state.channels.includes('wechat') && !account.isLoggedIn.value) {
      openLogin()
      return { ok: false, text: t('monitor.wechatLogin') }
    }
    state.channels = toggledChannels(state.channels, c)
    if (c === 'wechat' && state.channels.includes('wechat')) void readWechat()
    await applySilently()
    return { ok: true }
  }

  async function testRobot(r: RobotChannel): Promise<Outcome> {
    if (!state.addresses[r].trim()) return { ok: false, text: t('monitor.needAddress', { name: channelName(r) }) }
    try {
      await save(r)
      await TestMonitorNotification(r)
      return { ok: true, text: t('monitor.testSent') }
    } catch (err) {
      return { ok: false, text: err instanceof Error && err.message ? err.message : t('monitor.testFailed') }
    }
  }

  async function testWechat(): Promise<Outcome> {
    if (!account.isLoggedIn.value) {
      openLogin()
      return { ok: false, text: t('monitor.wechatLogin') }
    }
    try {
      await TestMonitorNotification('wechat')
      return { ok: true, text: t('monitor.wechatTestSent') }
    } catch (err) {
      return { ok: false, text: err instanceof Error && err.message ? err.message : t('monitor.wechatTestFailed') }
    }
  }

  return {
    state,
    wechat,
    loaded,
    load,
    apply,
    applySilently,
    applyLater,
    toggleChannel,
    testRobot,
    testWechat,
    channelName,
    dispose: () => clearTimeout(timer),
  }
}

export type WatchSettings = ReturnType<typeof useWatchSettings>
