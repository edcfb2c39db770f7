// The updater: the check shortly after start, the update dialog's state, the download with its
// progress and the installer's start (the program does the work and quits by itself once the
// installer has started).
import { computed, reactive } from 'vue'
import {
  CheckUpdate,
  DownloadUpdate,
  GetAppInfo,
  InstallUpdate,
  onEvent,
  UPDATE_DOWNLOAD_PROGRESS,
  UPDATE_INSTALL_ERROR,
  type UpdateInfo,
} from '../bridge'

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'latest' | 'error'
export type DownloadPhase = 'idle' | 'downloading' | 'done' | 'installing' | 'error'

export interface UpdaterDeps {
  getAppInfo(): Promise<{ version: string; build: string }>
  checkUpdate(): Promise<UpdateInfo>
  downloadUpdate(url: string): Promise<string>
  installUpdate(path: string): Promise<unknown>
  onEvent(name: string, handler: (payload: unknown) => void): () => void
  setTimeout(fn: () => void, ms: number): void
}

const defaultDeps = (): UpdaterDeps => ({
  getAppInfo: () => GetAppInfo(),
  checkUpdate: () => CheckUpdate(),
  downloadUpdate: (url) => DownloadUpdate(url),
  installUpdate: (path) => InstallUpdate(path),
  onEvent,
  setTimeout: (fn, ms) => void setTimeout(fn, ms),
})

export const INSTALL_DELAY_MS = 800
export const AUTO_CHECK_DELAY_MS = 2000

// A byte count as shown: "0 B", kibibytes below 1 MiB, else mebibytes, one decimal.
export function formatBytes(n: number): string {
  if (!(n > 0)) return '0 B'
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`
  return `${(n / (1024 * 1024)).toFixed(1)} MB`
}

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0)

export function createUpdater(deps: UpdaterDeps = defaultDeps()) {
  const s = reactive({
    appVersion: '',
    appBuild: '',
    status: 'idle' as UpdateStatus,
    updateInfo: null as UpdateInfo | null,
    showDialog: false,
    downloadPhase: 'idle' as DownloadPhase,
    downloaded: 0,
    total: 0,
    installerPath: '',
  })

  const downloadProgress = computed(() => (s.total > 0 ? Math.min(100, Math.round((s.downloaded * 100) / s.total)) : 0))
  const downloadProgressLabel = computed(() =>
    s.total > 0 ? `${formatBytes(s.downloaded)} / ${formatBytes(s.total)}` : formatBytes(s.downloaded),
  )
  const forced = computed(() => s.updateInfo?.is_forced === true)
  const busy = () => s.downloadPhase === 'downloading' || s.downloadPhase === 'installing' || s.downloadPhase === 'done'
  // The dialog stays while the update is forced or the download has begun its way to the installer.
  const dismissible = computed(() => !forced.value && !busy())

  let unsubscribe: (() => void)[] = []
  function subscribe(): void {
    if (unsubscribe.length) return
    unsubscribe = [
      deps.onEvent(UPDATE_DOWNLOAD_PROGRESS, (p) => {
        const o = (p ?? {}) as { downloaded?: unknown; total?: unknown }
        s.downloaded = count(o.downloaded)
        s.total = count(o.total)
      }),
      deps.onEvent(UPDATE_INSTALL_ERROR, () => {
        s.downloadPhase = 'error'
      }),
    ]
  }
  function release(): void {
    for (const off of unsubscribe) off()
    unsubscribe = []
  }

  async function readVersion(): Promise<void> {
    try {
      const info = await deps.getAppInfo()
      s.appVersion = info.version ?? ''
      s.appBuild = info.build ?? ''
    } catch {
      s.appVersion = ''
      s.appBuild = ''
    }
  }

  async function install(): Promise<void> {
    s.downloadPhase = 'installing'
    try {
      await deps.installUpdate(s.installerPath)
    } catch {
      s.downloadPhase = 'error'
    }
  }

  async function startDownload(): Promise<void> {
    const url = s.updateInfo?.download_url
    if (s.downloadPhase === 'downloading' || !url) return
    s.downloadPhase = 'downloading'
    s.downloaded = 0
    s.total = 0
    subscribe()
    try {
      const path = await deps.downloadUpdate(url)
      if (!path) {
        s.downloadPhase = 'error'
        return
      }
      s.installerPath = path
      s.downloadPhase = 'done'
      deps.setTimeout(() => void install(), INSTALL_DELAY_MS)
    } catch {
      s.downloadPhase = 'error'
    }
  }

  async function checkUpdate(): Promise<void> {
    if (s.status === 'checking' || busy()) return
    s.status = 'checking'
    s.updateInfo = null
    try {
      const info = await deps.checkUpdate()
      if (info?.has_update) {
        s.updateInfo = info
        s.downloadPhase = 'idle'
        s.downloaded = 0
        s.total = 0
        s.installerPath = ''
        s.showDialog = true
        s.status = 'available'
        subscribe()
        if (info.is_forced) void startDownload()
      } else {
        s.status = 'latest'
      }
    } catch {
      s.status = 'error'
    }
  }

  function startAutoCheck(delayMs: number = AUTO_CHECK_DELAY_MS): void {
    void readVersion()
    deps.setTimeout(() => void checkUpdate(), delayMs)
  }

  function dismissLater(): void {
    if (dismissible.value) s.showDialog = false
  }

  return {
    state: s,
    downloadProgress,
    downloadProgressLabel,
    forced,
    dismissible,
    readVersion,
    startAutoCheck,
    checkUpdate,
    startDownload,
    dismissLater,
    release,
  }
}

export type Updater = ReturnType<typeof createUpdater>

let updater: Updater | undefined

// The application's one updater.
export function useUpdater(): Updater {
  updater ??= createUpdater()
  return updater
}
