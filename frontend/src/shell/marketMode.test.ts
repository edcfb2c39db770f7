import { describe, expect, it } from 'vitest'
import { readMarketMode } from './marketMode'

describe('readMarketMode', () => {
  it('is astock only when the build says so, else all', () => {
    expect(readMarketMode('astock')).toBe('astock')
    expect(readMarketMode(' astock\n')).toBe('astock')
    expect(readMarketMode('all')).toBe('all')
    expect(readMarketMode(undefined)).toBe('all')
    expect(readMarketMode('')).toBe('all')
  })
})
