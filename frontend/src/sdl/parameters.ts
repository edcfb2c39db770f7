// Parameter tables of an editor-form document in object form: a list of {name, value} items
// (the older form) becomes name -> value (else its default); anything else becomes {}.
import { isObject, type Json } from '../json'

// A deep copy through JSON, so that reactive proxies copy too (structuredClone refuses them).
export function jsonCopy<T>(v: T): T {
  return v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T)
}

export function parametersObject(params: unknown): Json {
  if (isObject(params)) return params
  const out: Json = {}
  if (!Array.isArray(params)) return out
  for (const item of params) {
    if (!isObject(item) || typeof item.name !== 'string' || item.name === '') continue
    out[item.name] = 'value' in item ? item.value : item.default
  }
  return out
}

const LISTS = ['indicators', 'conditions', 'logics', 'position_strategies'] as const

// A deep copy of the document whose every component's and signal's "parameters" is an object.
export function normalizeStrategyParameters<T>(doc: T): T {
  if (!isObject(doc)) return jsonCopy(doc)
  const copy = jsonCopy(doc) as Json
  const components = copy.components
  if (!isObject(components)) return copy as T
  for (const key of LISTS) {
    const list = components[key]
    if (!Array.isArray(list)) continue
    for (const c of list) if (isObject(c)) c.parameters = parametersObject(c.parameters)
  }
  const signals = components.signals
  if (isObject(signals)) {
    for (const key of ['entry', 'exit']) {
      const s = signals[key]
      if (isObject(s)) s.parameters = parametersObject(s.parameters)
    }
  }
  return copy as T
}
