// The coloured preview of a document's JSON: the indented text cut into tokens, each shown as
// plain text in an element styled by its kind, so nothing of the document is read as markup.
export type TokenKind = 'key' | 'string' | 'number' | 'boolean' | 'null' | 'punct'

export interface Token {
  text: string
  kind: TokenKind
}

const TOKEN = /("(?:\\.|[^"\\])*")(\s*:)?|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)|\b(true|false)\b|\b(null)\b|([^"\d\-tfn]+|[\s\S])/g

export function jsonTokens(value: unknown): Token[] {
  const text = JSON.stringify(value, null, 2) ?? ''
  const out: Token[] = []
  for (const m of text.matchAll(TOKEN)) {
    if (m[1] !== undefined) {
      out.push({ text: m[1], kind: m[2] !== undefined ? 'key' : 'string' })
      if (m[2] !== undefined) out.push({ text: m[2], kind: 'punct' })
    } else if (m[3] !== undefined) out.push({ text: m[3], kind: 'number' })
    else if (m[4] !== undefined) out.push({ text: m[4], kind: 'boolean' })
    else if (m[5] !== undefined) out.push({ text: m[5], kind: 'null' })
    else out.push({ text: m[0], kind: 'punct' })
  }
  return out
}
