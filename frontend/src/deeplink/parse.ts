// Links of the program's own scheme that the web application acts on.
export type DeepLink = { type: 'auth'; state: string } | { type: 'strategy'; id: number }

export function parseDeepLink(text: string): DeepLink | null {
  if (typeof text !== 'string') return null
  if (/^lanquant:\/\/auth(?:\W|$)/i.test(text)) {
    try {
      return { type: 'auth', state: new URL(text).searchParams.get('state') ?? '' }
    } catch {
      return null
    }
  }
  const m = /^lanquant:\/\/strategy\/(\d+)/i.exec(text)
  if (m) return { type: 'strategy', id: Number(m[1]) }
  return null
}
