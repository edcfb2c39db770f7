// The current route of the hash-routed application: the address's hash without "#" and
// without its query.
export function currentRoute(): string {
  const hash = typeof location !== 'undefined' ? location.hash : ''
  const path = hash.startsWith('#') ? hash.slice(1) : hash
  const q = path.indexOf('?')
  return q < 0 ? path : path.slice(0, q)
}
