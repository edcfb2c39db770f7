// The user's drawings on the chart: the ten tools in a group of their own, the three toggles
// that apply to every drawing, and the list of a symbol and period saved 300 ms after a drawing
// is finished, moved or removed.
import type { Chart, OverlayCreate, OverlayEvent, OverlayMode } from 'klinecharts'
import { ref } from 'vue'
import { loadDrawings, saveDrawings } from '../../chart'
import { isObject, type Json } from '../../json'

export const DRAWING_GROUP = 'user-drawings'
export const DRAWING_SAVE_MS = 300

export interface StoredDrawing {
  name: string
  points: { timestamp: number; value: number }[]
  extendData: unknown
}

// The stored drawings that can be drawn again; anything else is skipped.
export function readDrawings(items: readonly unknown[]): StoredDrawing[] {
  const out: StoredDrawing[] = []
  for (const it of items) {
    if (!isObject(it) || typeof it.name !== 'string' || !Array.isArray(it.points)) continue
    const points = it.points
      .filter(isObject)
      .map((p) => ({ timestamp: Number(p.timestamp), value: Number(p.value) }))
      .filter((p) => Number.isFinite(p.timestamp) && Number.isFinite(p.value))
    out.push({ name: it.name, points, extendData: it.extendData ?? null })
  }
  return out
}

export function useDrawings(chart: () => Chart | null | undefined, current: () => { symbol: string; period: string }) {
  const tool = ref('')
  const magnet = ref(true)
  const locked = ref(false)
  const hidden = ref(false)
  const count = ref(0) // drawings on the chart, finished or not
  const recount = () => (count.value = chart()?.getOverlays({ groupId: DRAWING_GROUP }).length ?? 0)
  let selected = ''
  let quiet = false // removals of a reload are not the user's
  let timer: ReturnType<typeof setTimeout> | undefined
  let pendingFor: { symbol: string; period: string } | null = null
  let loadSeq = 0

  const mode = (): OverlayMode => (magnet.value ? 'weak_magnet' : 'normal')
  const list = (): StoredDrawing[] =>
    (chart()?.getOverlays({ groupId: DRAWING_GROUP }) ?? []).map((o) => ({
      name: o.name,
      points: o.points.map((p) => ({ timestamp: Number(p.timestamp), value: Number(p.value) })),
      extendData: o.extendData ?? null,
    }))

  function flush() {
    if (timer !== undefined) clearTimeout(timer)
    timer = undefined
    const at = pendingFor
    pendingFor = null
    if (at && at.symbol) void saveDrawings(at.symbol, at.period, list()).catch(() => undefined)
  }
  function scheduleSave() {
    recount()
    if (quiet) return
    pendingFor = { ...current() }
    if (timer !== undefined) clearTimeout(timer)
    timer = setTimeout(flush, DRAWING_SAVE_MS)
  }

  const events = {
    onDrawEnd: () => {
      tool.value = ''
      scheduleSave()
      return false
    },
    onPressedMoveEnd: () => {
      scheduleSave()
      return false
    },
    onRemoved: () => {
      scheduleSave()
      return false
    },
    onSelected: (e: OverlayEvent<unknown>) => {
      selected = e.overlay.id
      return false
    },
    onDeselected: (e: OverlayEvent<unknown>) => {
      if (selected === e.overlay.id) selected = ''
      return false
    },
  }

  function create(name: string, extra: Partial<OverlayCreate> = {}) {
    chart()?.createOverlay({ name, groupId: DRAWING_GROUP, mode: mode(), lock: locked.value, visible: !hidden.value, ...events, ...extra } as OverlayCreate)
  }

  // Turns the active tool off, dropping its unfinished drawing (the last one of the group).
  function cancelTool(): boolean {
    if (!tool.value) return false
    const c = chart()
    const last = c?.getOverlays({ groupId: DRAWING_GROUP }).at(-1)
    if (last && c && last.currentStep > 0 && last.currentStep < last.totalStep) {
      quiet = true
      c.removeOverlay({ id: last.id })
      quiet = false
    }
    tool.value = ''
    return true
  }

  function removeAllQuietly() {
    quiet = true
    try {
      chart()?.removeOverlay({ groupId: DRAWING_GROUP })
    } finally {
      quiet = false
    }
    selected = ''
  }

  return {
    tool,
    count,
    magnet,
    locked,
    hidden,
    list,
    flush,
    // Starts a tool, or turns the active one off; a text tool carries its text.
    toggleTool(name: string, text?: string) {
      if (!chart()) return
      const was = tool.value
      cancelTool()
      if (was === name) return
      tool.value = name
      create(name, text !== undefined ? { extendData: text } : {})
    },
    cancelTool,
    // Applies the three toggles to every drawing.
    applyToggles() {
      const c = chart()
      if (!c) return
      for (const o of c.getOverlays({ groupId: DRAWING_GROUP })) c.overrideOverlay({ id: o.id, lock: locked.value, visible: !hidden.value, mode: mode() })
    },
    removeSelected(): boolean {
      const c = chart()
      if (!c || !selected) return false
      c.removeOverlay({ id: selected })
      selected = ''
      return true
    },
    clearAll() {
      const at = { ...current() }
      removeAllQuietly()
      if (timer !== undefined) clearTimeout(timer)
      timer = undefined
      pendingFor = null
      recount()
      if (at.symbol) void saveDrawings(at.symbol, at.period, []).catch(() => undefined)
    },
    // Replaces the drawings with those saved for the current symbol and period; an answer for
    // one that is no longer current is dropped.
    async load() {
      flush()
      const seq = ++loadSeq
      const at = { ...current() }
      removeAllQuietly()
      if (!at.symbol) return
      const items = readDrawings(await loadDrawings(at.symbol, at.period))
      const now = current()
      if (seq !== loadSeq || now.symbol !== at.symbol || now.period !== at.period) return
      removeAllQuietly()
      for (const d of items) create(d.name, { points: d.points, extendData: d.extendData ?? undefined })
      recount()
    },
    dispose() {
      flush()
    },
  }
}

export type Drawings = ReturnType<typeof useDrawings>
