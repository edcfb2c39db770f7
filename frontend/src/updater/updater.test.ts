import { describe, expect, it, vi } from 'vitest'
import type { UpdateInfo } from '../bridge'
import { createUpdater, formatBytes, type UpdaterDeps } from './updater'

const info = (over: Partial<UpdateInfo> = {}): UpdateInfo => ({
  has_update: true,
  version: '3.1.4',
  version_code: 314,
  version_name: 'v3.1.4',
  description: '',
  download_url: 'https://example.test/LanQuant.run',
  file_size: '98 KB',
  is_forced: false,
  min_supported_version: '',
  ...over,
})

function fakeDeps(answer: UpdateInfo) {
  const handlers = new Map<string, (p: unknown) => void>()
  const timers: (() => void)[] = []
  let finishDownload!: (path: string) => void
  const d: UpdaterDeps = {
    getAppInfo: async () => ({ version: '3.1.3', build: 'b1' }),
    checkUpdate: vi.fn(async () => answer),
    downloadUpdate: vi.fn(() => new Promise<string>((r) => (finishDownload = r))),
    installUpdate: vi.fn(async () => null),
    onEvent: (name, h) => {
      handlers.set(name, h)
      return () => handlers.delete(name)
    },
    setTimeout: (fn) => void timers.push(fn),
  }
  return { d, handlers, timers, finish: (p: string) => finishDownload(p) }
}

const flush = () => new Promise((r) => setTimeout(r, 0))

describe('updater', () => {
  it('starts a forced update at once; the dialog stays; a check during the download does nothing', async () => {
    const f = fakeDeps(info({ is_forced: true }))
    const u = createUpdater(f.d)
    await u.checkUpdate()
    expect(u.state.status).toBe('available')
    expect(u.state.showDialog).toBe(true)
    expect(u.state.downloadPhase).toBe('downloading')
    u.dismissLater()
    expect(u.state.showDialog).toBe(true)
    await u.checkUpdate()
    expect(f.d.checkUpdate).toHaveBeenCalledTimes(1)

    f.handlers.get('update:download_progress')!({ downloaded: 51200, total: 102400 })
    expect(u.downloadProgress.value).toBe(50)
    expect(u.downloadProgressLabel.value).toBe('50.0 KB / 100.0 KB')
    f.finish('/dl/LanQuant.run')
    await flush()
    expect(u.state.downloadPhase).toBe('done')
    f.timers.at(-1)!()
    await flush()
    expect(u.state.downloadPhase).toBe('installing')
    expect(f.d.installUpdate).toHaveBeenCalledWith('/dl/LanQuant.run')
    // a refused start comes back as the event: the download may be tried again
    f.handlers.get('update:install_error')!('refused')
    expect(u.state.downloadPhase).toBe('error')
  })

  it('shows only the downloaded size and 0 % without a known length', async () => {
    const f = fakeDeps(info())
    const u = createUpdater(f.d)
    await u.checkUpdate()
    expect(u.state.downloadPhase).toBe('idle')
    void u.startDownload()
    f.handlers.get('update:download_progress')!({ downloaded: 3 * 1024 * 1024, total: -1 })
    expect(u.downloadProgress.value).toBe(0)
    expect(u.downloadProgressLabel.value).toBe('3.0 MB')
  })

  it('closes an optional update on "later"; no update is "latest"; a failed check "error"', async () => {
    const f = fakeDeps(info())
    const u = createUpdater(f.d)
    await u.checkUpdate()
    u.dismissLater()
    expect(u.state.showDialog).toBe(false)

    const none = createUpdater(fakeDeps(info({ has_update: false })).d)
    await none.checkUpdate()
    expect(none.state.status).toBe('latest')
    expect(none.state.showDialog).toBe(false)

    const broken = fakeDeps(info())
    broken.d.checkUpdate = async () => Promise.reject(new Error('update check failed: timeout'))
    const b = createUpdater(broken.d)
    await b.checkUpdate()
    expect(b.state.status).toBe('error')
  })

  it('turns an empty download answer into an error', async () => {
    const f = fakeDeps(info())
    const u = createUpdater(f.d)
    await u.checkUpdate()
    const run = u.startDownload()
    f.finish('')
    await run
    expect(u.state.downloadPhase).toBe('error')
  })

  it.each([
    [0, '0 B'],
    [-5, '0 B'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
  ])('formats %d bytes as %s', (n, text) => {
    expect(formatBytes(n)).toBe(text)
  })
})
