import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { DOWNLOAD_EVENT, downloadFile } from './download'
import { fakeTransport } from './fake'
import { setTransport } from './transport'
import type { Transport } from './types'

// A transport whose events the test sends; clicks on download links are recorded.
function transport(kind: 'desktop' | 'http') {
  const handlers = new Map<string, Set<(p: unknown) => void>>()
  const on: Transport['on'] = (name, h) => {
    if (!handlers.has(name)) handlers.set(name, new Set())
    handlers.get(name)!.add(h)
    return () => handlers.get(name)!.delete(h)
  }
  setTransport(fakeTransport(async () => null, { kind, on }))
  return {
    emit: (p: unknown) => [...(handlers.get(DOWNLOAD_EVENT) ?? [])].forEach((h) => h(p)),
    listeners: () => handlers.get(DOWNLOAD_EVENT)?.size ?? 0,
  }
}

describe('downloadFile', () => {
  const clicked: string[] = []
  beforeEach(() => {
    clicked.length = 0
    URL.createObjectURL = vi.fn(() => 'blob:test/1')
    URL.revokeObjectURL = vi.fn()
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(`${this.download}@${this.href}`)
    })
  })
  afterEach(() => vi.restoreAllMocks())

  it('in the desktop window waits for the end of its own download', async () => {
    const bus = transport('desktop')
    const cases: [string, unknown, string | Error][] = [
      ['a.webm', { name: 'a.webm', status: 'saved', path: '/x/a.webm' }, 'saved'],
      ['b.webm', { name: 'b.webm', status: 'cancelled' }, 'cancelled'],
      ['c.webm', { name: 'c.webm', status: 'failed', error: 'disk full' }, new Error('disk full')],
      ['d.webm', { name: 'd.webm', status: 'failed' }, new Error('download failed')],
    ]
    for (const [name, end, want] of cases) {
      const saving = downloadFile(new Blob(['x']), name)
      expect(clicked.at(-1)).toBe(`${name}@blob:test/1`)
      bus.emit({ name: 'other.webm', status: 'failed', error: 'not mine' }) // another download's end
      bus.emit(end)
      if (want instanceof Error) await expect(saving).rejects.toThrow(want.message)
      else await expect(saving).resolves.toBe(want)
      expect(bus.listeners()).toBe(0)
    }
  })

  it('in a browser counts the download as saved at once', async () => {
    transport('http')
    await expect(downloadFile(new Blob(['x']), 'a.webm')).resolves.toBe('saved')
    expect(clicked).toEqual(['a.webm@blob:test/1'])
  })
})
