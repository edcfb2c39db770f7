import { afterEach, describe, expect, it } from 'vitest'
import * as methods from './methods'
import { bound, methodRows } from './methods'
import { setTransport } from './transport'
import { fakeTransport } from './fake'
import { BridgeError } from './types'

function recorder(answer: (method: string, args: unknown[]) => Promise<unknown>) {
  const calls: { method: string; args: unknown[] }[] = []
  setTransport(
    fakeTransport((method, args) => {
      calls.push({ method, args })
      return answer(method, args)
    }),
  )
  return calls
}

// The exported wrappers: every function named like a method (a capital first letter).
const wrappers = Object.entries(methods as Record<string, unknown>).filter(
  ([name, v]) => typeof v === 'function' && /^[A-Z]/.test(name),
) as [string, (...a: unknown[]) => Promise<unknown>][]

afterEach(() => setTransport(undefined))

describe('typed bound methods', () => {
  it('has one wrapper for every bound row of the manifest and none for the others', () => {
    expect(methodRows).toHaveLength(116)
    const boundNames = methodRows.filter((r) => r.bound).map((r) => r.name)
    expect(wrappers.map(([name]) => name).sort()).toEqual([...boundNames].sort())
    for (const r of methodRows.filter((r) => !r.bound)) expect(r.issue, r.name).toBeGreaterThan(25)
  })

  it('sends each method by name with exactly its positional arguments', async () => {
    const calls = recorder(async () => null)
    for (const [name, fn] of wrappers) {
      const arity = methodRows.find((r) => r.name === name)!.args.length
      const args = Array.from({ length: arity + 1 }, (_, i) => `a${i}`) // one too many
      await fn(...args)
      expect(calls.at(-1), name).toEqual({ method: name, args: args.slice(0, arity) })
    }
  })

  it('answers the result, or rejects with the program\'s error text', async () => {
    recorder(async (method, args) => {
      if (method === 'SubmitBatchBacktest') throw new BridgeError('market database not initialized')
      return { id: args[0], status: 'done', progress: 1, message: '完成' }
    })
    await expect(methods.GetBatchBacktestJob('j1')).resolves.toEqual({ id: 'j1', status: 'done', progress: 1, message: '完成' })
    const submit = methods.SubmitBatchBacktest({ symbols: ['BTCUSDT'], sdl_strategy: {} })
    await expect(submit).rejects.toBeInstanceOf(BridgeError)
    await expect(submit).rejects.toThrow('market database not initialized')
  })

  it('refuses to make a wrapper for a row that is not bound', () => {
    expect(() => bound('NoSuchMethod')).toThrow('NoSuchMethod is not a bound method')
    const unbound = methodRows.find((r) => !r.bound) // none once every row is bound
    if (unbound) expect(() => bound(unbound.name)).toThrow(`${unbound.name} is not a bound method`)
  })
})
