import { describe, expect, it, vi } from 'vitest'
import { savedChange, sectionFromQuery, testProxy } from './settings'

describe('settings view', () => {
  it.each([
    ['privacy', 'ai', 'privacy'],
    ['network', 'privacy', 'network'],
    ['other', 'network', 'network'],
    [undefined, 'ai', 'ai'],
    [['privacy'], 'ai', 'privacy'],
  ] as const)('tab %s on section %s shows %s', (tab, current, want) => expect(sectionFromQuery(tab, current)).toBe(want))

  it('asks nothing for a blank proxy field', async () => {
    const fetchImpl = vi.fn()
    expect(await testProxy('  ', 'http://ping', fetchImpl)).toBeNull()
    expect(fetchImpl).not.toHaveBeenCalled()
  })

  it('times the ping and reports a failed status or a refused request as unavailable', async () => {
    let clock = 100
    const ok = vi.fn(async () => {
      clock += 41.6
      return new Response('{}', { status: 200 })
    })
    expect(await testProxy('http://127.0.0.1:7890', 'http://ping', ok as unknown as typeof fetch, () => clock)).toEqual({ ok: true, ms: 42 })
    const bad = vi.fn(async () => new Response('', { status: 502 }))
    expect(await testProxy('x', 'http://ping', bad as unknown as typeof fetch)).toEqual({ ok: false })
    const refused = vi.fn(async () => Promise.reject(new TypeError('Failed to fetch')))
    expect(await testProxy('x', 'http://ping', refused as unknown as typeof fetch)).toEqual({ ok: false })
  })

  it('writes the AI key only when it was changed since the view opened', () => {
    expect(savedChange({ proxy_url: 'socks5://h:1', ai_api_key: 'old' }, 'old')).toEqual({ proxy_url: 'socks5://h:1' })
    expect(savedChange({ proxy_url: '', ai_api_key: 'new' }, 'old')).toEqual({ proxy_url: '', ai_api_key: 'new' })
  })
})
