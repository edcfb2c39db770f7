// The usage identity of an account and its credit bucket. The account id never leaves the
// program: only a hash of it does.

// 32-bit FNV-1a of the text's UTF-8 bytes, as 8 hexadecimal digits.
export function fnv1a32(text: string): string {
  let h = 0x811c9dc5
  for (const b of new TextEncoder().encode(text)) {
    h ^= b
    h = Math.imul(h, 0x01000193) >>> 0
  }
  return h.toString(16).padStart(8, '0')
}

// The distinct id of an account: the first 32 hexadecimal digits of SHA-256("lq:" + id), or
// its FNV-1a where Web Crypto is missing (a page not served from a secure origin).
export async function accountDistinctId(
  id: string,
  subtle: SubtleCrypto | null = globalThis.crypto?.subtle ?? null,
): Promise<string> {
  const text = `lq:${id}`
  if (subtle) {
    try {
      const digest = new Uint8Array(await subtle.digest('SHA-256', new TextEncoder().encode(text)))
      return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('').slice(0, 32)
    } catch {
      // fall through to the hash that is always there
    }
  }
  return fnv1a32(text)
}

// The bucket of a credit balance: Infinity stands for an unlimited balance.
export function coinBucket(balance: unknown): string {
  if (balance === Infinity) return 'unlimited'
  if (typeof balance !== 'number' || Number.isNaN(balance)) return 'unknown'
  if (balance <= 0) return '0'
  if (balance < 10) return '1-9'
  if (balance < 50) return '10-49'
  if (balance < 100) return '50-99'
  return '100+'
}
