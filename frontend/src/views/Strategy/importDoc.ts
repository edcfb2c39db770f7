// The import dialog's reading of a pasted strategy document: the refusals in the order the user
// meets them, then the name (the field's, else the document's "strategy_name").
import { isObject, type Json } from '../../json'

// The pasted text's size limit: far above any strategy the editor builds.
export const IMPORT_TEXT_LIMIT = 1_000_000
export const IMPORT_DEPTH_LIMIT = 64

export type ImportReading = { ok: true; name: string; doc: Json } | { ok: false; error: string }

function depthOf(v: unknown, depth = 0): number {
  if (depth > IMPORT_DEPTH_LIMIT || v === null || typeof v !== 'object') return depth
  let deepest = depth
  for (const child of Object.values(v as Json)) {
    deepest = Math.max(deepest, depthOf(child, depth + 1))
    if (deepest > IMPORT_DEPTH_LIMIT) break
  }
  return deepest
}

export function readImport(nameField: string, text: string): ImportReading {
  const trimmed = text.trim()
  if (!trimmed) return { ok: false, error: '请粘贴 SDL 内容' }
  if (trimmed.length > IMPORT_TEXT_LIMIT) return { ok: false, error: `JSON 格式无效：内容超过 ${IMPORT_TEXT_LIMIT} 个字符` }
  let value: unknown
  try {
    value = JSON.parse(trimmed)
  } catch (e) {
    return { ok: false, error: `JSON 格式无效：${e instanceof Error ? e.message : String(e)}` }
  }
  if (depthOf(value) > IMPORT_DEPTH_LIMIT) return { ok: false, error: `JSON 格式无效：嵌套超过 ${IMPORT_DEPTH_LIMIT} 层` }
  if (!isObject(value) || !('components' in value)) return { ok: false, error: '无效的 SDL 格式（缺少 components 或 indicators）' }
  const name = nameField.trim() || (typeof value.strategy_name === 'string' ? value.strategy_name.trim() : '')
  if (!name) return { ok: false, error: '请输入策略名称' }
  return { ok: true, name, doc: value }
}
