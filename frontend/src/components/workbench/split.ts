// The width bounds of WorkbenchSplit's aside pane.
export const SPLIT_MIN_WIDTH = 320

export function splitBounds(wide: boolean, defaultWidth?: number, minWidth = SPLIT_MIN_WIDTH, maxWidth?: number) {
  const max = maxWidth ?? (wide ? 640 : 560)
  return { min: minWidth, max, initial: defaultWidth ?? (wide ? 420 : 380) }
}

// A stored width counts only when it is a number within the bounds.
export function restoredWidth(stored: string | null, bounds: { min: number; max: number; initial: number }): number {
  const n = stored == null || stored.trim() === '' ? NaN : Number(stored)
  return Number.isFinite(n) && n >= bounds.min && n <= bounds.max ? n : bounds.initial
}

export function clampWidth(width: number, bounds: { min: number; max: number }): number {
  return Math.min(bounds.max, Math.max(bounds.min, width))
}
