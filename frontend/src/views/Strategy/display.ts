// What a card and the editor show as a record's name and description: the catalogue texts its
// display metadata names, else the record's own.
import { displayMeta, type CardRecord } from '../../examples/display'

type Translate = (key: string) => string

export function displayName(record: CardRecord, t: Translate): string {
  const key = displayMeta(record)?.titleKey
  return typeof key === 'string' && key ? t(key) : record.name
}

export function displayDescription(record: CardRecord & { description?: string }, t: Translate): string {
  const key = displayMeta(record)?.descKey
  return typeof key === 'string' && key ? t(key) : record.description ?? ''
}

export const errorText = (e: unknown, fallback = ''): string => (e instanceof Error ? e.message : e ? String(e) : '') || fallback
