// The decisions of the shared components, kept apart from their templates.

/** True when the trimmed text (with "http://" put in front when it has no scheme) is an address whose host has a dot. */
export function isValidUrl(text: string): boolean {
  const t = text.trim()
  const withScheme = /^https?:\/\//i.test(t) ? t : `http://${t}`
  try {
    return new URL(withScheme).hostname.includes('.')
  } catch {
    return false
  }
}

export const CHIP_LIMIT = 5

export function chipsOf(list: string[]): { shown: string[]; rest: string[] } {
  return { shown: list.slice(0, CHIP_LIMIT), rest: list.slice(CHIP_LIMIT) }
}

/** The carousel's index kept in range. */
export function carouselIndex(index: number, count: number, loop: boolean): number {
  if (count <= 0) return 0
  if (loop) return ((index % count) + count) % count
  return Math.min(Math.max(index, 0), count - 1)
}

export const SWIPE_THRESHOLD_PX = 40

/** -1 previous slide (moved right), 1 next slide (moved left), 0 snap back. */
export function swipeStep(dx: number): -1 | 0 | 1 {
  if (Math.abs(dx) <= SWIPE_THRESHOLD_PX) return 0
  return dx > 0 ? -1 : 1
}

export const DROPDOWN_MIN_BELOW_PX = 200

export function dropdownOpensUp(controlBottom: number, windowHeight: number): boolean {
  return windowHeight - controlBottom < DROPDOWN_MIN_BELOW_PX
}

export type Side = 'top' | 'bottom' | 'left' | 'right'
export const TOOLTIP_EDGE_PX = 8

export interface Rect {
  left: number
  top: number
  width: number
  height: number
}

const opposite: Record<Side, Side> = { top: 'bottom', bottom: 'top', left: 'right', right: 'left' }

/** Where a tooltip goes: its side (flipped when it would leave the window) and its top-left corner. */
export function placeTooltip(
  anchor: Rect,
  tip: { width: number; height: number },
  side: Side,
  view: { width: number; height: number },
  gap = 8,
): { side: Side; left: number; top: number } {
  const at = (s: Side) => {
    switch (s) {
      case 'top':
        return { left: anchor.left + (anchor.width - tip.width) / 2, top: anchor.top - gap - tip.height }
      case 'bottom':
        return { left: anchor.left + (anchor.width - tip.width) / 2, top: anchor.top + anchor.height + gap }
      case 'left':
        return { left: anchor.left - gap - tip.width, top: anchor.top + (anchor.height - tip.height) / 2 }
      case 'right':
        return { left: anchor.left + anchor.width + gap, top: anchor.top + (anchor.height - tip.height) / 2 }
    }
  }
  const leaves = (s: Side, p: { left: number; top: number }) =>
    (s === 'top' && p.top < 0) ||
    (s === 'bottom' && p.top + tip.height > view.height) ||
    (s === 'left' && p.left < 0) ||
    (s === 'right' && p.left + tip.width > view.width)
  let chosen = side
  let pos = at(side)
  if (leaves(side, pos)) {
    chosen = opposite[side]
    pos = at(chosen)
  }
  if (chosen === 'top' || chosen === 'bottom') {
    pos.left = Math.min(Math.max(pos.left, TOOLTIP_EDGE_PX), view.width - TOOLTIP_EDGE_PX - tip.width)
  }
  return { side: chosen, ...pos }
}

export function initialsOf(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean)
  if (!words.length) return ''
  const first = words[0][0]
  return (words.length > 1 ? first + words[words.length - 1][0] : first).toUpperCase()
}

const CONTROLS = 'button, [href], input, select, textarea, [tabindex]'

/** The first control that Tab would reach (enabled, not taken out of the order, shown) within the first of `roots` that has one. */
export function firstControl(...roots: (Element | null)[]): HTMLElement | undefined {
  for (const root of roots) {
    const found = [...(root?.querySelectorAll<HTMLElement>(CONTROLS) ?? [])].find(
      (el) => el.tabIndex >= 0 && !el.matches(':disabled') && !(el instanceof HTMLInputElement && el.type === 'hidden') && el.getClientRects().length > 0,
    )
    if (found) return found
  }
  return undefined
}
