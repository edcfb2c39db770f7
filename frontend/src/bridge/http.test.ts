import { describe, expect, it } from 'vitest'
import { createHttpTransport, type HttpDeps } from './http'

class FakeEventSource {
  static last: FakeEventSource | undefined
  onmessage: ((e: MessageEvent) => void) | null = null
  constructor(public url: string) {
    FakeEventSource.last = this
  }
  push(data: string) {
    this.onmessage?.({ data } as MessageEvent)
  }
}

function setup(reply: (body: { method: string; args: unknown[] }) => { status: number; json: unknown }) {
  const requests: { url: string; init: RequestInit }[] = []
  const opened: string[] = []
  const deps: HttpDeps = {
    fetch: (async (url: string, init: RequestInit) => {
      requests.push({ url, init })
      const r = reply(JSON.parse(String(init.body)))
      return { ok: r.status < 300, status: r.status, json: async () => r.json } as Response
    }) as unknown as typeof fetch,
    EventSource: FakeEventSource as unknown as typeof EventSource,
    base: 'http://127.0.0.1:9',
    open: (u) => opened.push(u),
    close: () => {},
  }
  return { t: createHttpTransport(deps), requests, opened }
}

describe('http transport', () => {
  it('posts the call and answers its result or its error', async () => {
    const { t, requests } = setup((b) =>
      b.method === 'GetVersion' ? { status: 200, json: { result: '3.1.3' } } : { status: 200, json: { error: 'boom' } },
    )
    await expect(t.call('GetVersion', [])).resolves.toBe('3.1.3')
    await expect(t.call('Other', [1])).rejects.toThrow('boom')
    expect(requests[0].url).toBe('http://127.0.0.1:9/bridge/call')
    expect(requests[0].init.method).toBe('POST')
    expect(requests[0].init.credentials).toBe('same-origin')
    expect(JSON.parse(String(requests[1].init.body))).toEqual({ method: 'Other', args: [1] })
  })

  it('reports a refused request by its status', async () => {
    const { t } = setup(() => ({ status: 401, json: undefined }))
    await expect(t.call('GetVersion', [])).rejects.toThrow('bridge: HTTP 401')
  })

  it('hands stream events to listeners and skips what is not an event', () => {
    const { t, opened } = setup(() => ({ status: 200, json: {} }))
    const seen: unknown[] = []
    t.on('deeplink', (p) => seen.push(p))
    expect(FakeEventSource.last!.url).toBe('http://127.0.0.1:9/bridge/events')
    FakeEventSource.last!.push('{"event":"deeplink","payload":"lanquant://strategy/1"}')
    FakeEventSource.last!.push('not json')
    FakeEventSource.last!.push('{"payload":1}')
    expect(seen).toEqual(['lanquant://strategy/1'])
    t.openURL('http://example.com')
    t.openURL('lanquant://x')
    expect(opened).toEqual(['http://example.com'])
  })
})
