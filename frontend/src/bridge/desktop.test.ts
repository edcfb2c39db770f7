import { describe, expect, it, vi } from 'vitest'
import { createDesktopTransport } from './desktop'
import { BridgeError } from './types'

function setup() {
  const sent: Record<string, unknown>[] = []
  const target = {} as Window
  const t = createDesktopTransport({ postMessage: (m: string) => sent.push(JSON.parse(m)) }, target)
  const receive = (m: object) => target.__lanquant!.receive(m)
  return { t, sent, receive }
}

describe('desktop transport', () => {
  it('says it is ready, then matches answers to calls by id in any order', async () => {
    const { t, sent, receive } = setup()
    expect(sent[0]).toEqual({ kind: 'ready' })
    const a = t.call('GetAppInfo', [])
    const b = t.call('SaveConfig', [{ theme: 'dark' }])
    expect(sent.slice(1)).toEqual([
      { kind: 'call', id: 1, method: 'GetAppInfo', args: [] },
      { kind: 'call', id: 2, method: 'SaveConfig', args: [{ theme: 'dark' }] },
    ])
    receive({ id: 2, result: null })
    receive({ id: 1, result: { version: '3.1.3' } })
    receive({ id: 1, result: 'late duplicate is ignored' })
    await expect(b).resolves.toBeNull()
    await expect(a).resolves.toEqual({ version: '3.1.3' })
  })

  it('rejects a failed call with the program\'s error text', async () => {
    const { t, receive } = setup()
    const p = t.call('ListStrategies', [])
    receive({ id: 1, error: 'local engine not initialized' })
    await expect(p).rejects.toThrow(BridgeError)
    await expect(p).rejects.toThrow('local engine not initialized')
  })

  it('delivers events in order to every listener until it stops listening', () => {
    const { t, receive } = setup()
    const seen: unknown[] = []
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {})
    const off = t.on('syncLog', (p) => seen.push(p))
    t.on('syncLog', () => {
      throw new Error('a broken listener')
    })
    receive({ event: 'syncLog', payload: 1 })
    receive({ event: 'other', payload: 'x' })
    receive({ event: 'syncLog', payload: 2 })
    off()
    receive({ event: 'syncLog', payload: 3 })
    expect(seen).toEqual([1, 2])
    expect(quiet).toHaveBeenCalledTimes(3) // the broken listener still listens
    quiet.mockRestore()
  })

  it('sends window operations and only web addresses to open', () => {
    const { t, sent } = setup()
    t.minimiseWindow()
    t.startWindowResize('se')
    t.openURL('https://example.com/doc')
    t.openURL('file:///etc/passwd')
    t.openURL('javascript:alert(1)')
    expect(sent.slice(1)).toEqual([
      { kind: 'window', op: 'minimise' },
      { kind: 'window', op: 'startResize', edge: 'se' },
      { kind: 'openURL', url: 'https://example.com/doc' },
    ])
  })
})
