// The build's market mode: "all" offers markets 1 (A-shares) and 3 (crypto spot), "astock"
// market 1 alone. The program's build sets it (CMake option TAMOR_MARKET_MODE, handed to the
// web build as VITE_MARKET_MODE); a build without it is "all", as the program ships.
export type MarketMode = 'astock' | 'all'

export function readMarketMode(value: string | undefined): MarketMode {
  return value?.trim() === 'astock' ? 'astock' : 'all'
}

export const marketMode: MarketMode = readMarketMode(import.meta.env.VITE_MARKET_MODE)
