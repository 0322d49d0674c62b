// Where the global tooltip goes: a pure function of the target's rectangle, the
// tooltip's size, the window's size and the requested side.
export type TooltipSide = 'top' | 'bottom' | 'left' | 'right'

export interface Rect {
  left: number
  top: number
  width: number
  height: number
}

export interface TooltipPlacement {
  side: TooltipSide
  left: number
  top: number
  // The arrow's offset along the tooltip's edge that faces the target.
  arrow: number
}

export const tooltipMargin = 12
export const tooltipGap = 10
const arrowInset = 14
const order: readonly TooltipSide[] = ['top', 'bottom', 'right', 'left']

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), Math.max(low, high))

export function placeTooltip(
  target: Rect,
  size: { width: number; height: number },
  viewport: { width: number; height: number },
  requested?: TooltipSide,
): TooltipPlacement {
  const room: Record<TooltipSide, number> = {
    top: target.top - tooltipMargin,
    bottom: viewport.height - (target.top + target.height) - tooltipMargin,
    left: target.left - tooltipMargin,
    right: viewport.width - (target.left + target.width) - tooltipMargin,
  }
  const needs = (side: TooltipSide) => (side === 'top' || side === 'bottom' ? size.height : size.width) + tooltipGap
  const sides = requested ? [requested, ...order.filter((side) => side !== requested)] : order
  const side = sides.find((candidate) => room[candidate] >= needs(candidate)) ?? [...sides].sort((a, b) => room[b] - room[a])[0] ?? 'top'

  const centreX = target.left + target.width / 2
  const centreY = target.top + target.height / 2
  let left: number
  let top: number
  if (side === 'top' || side === 'bottom') {
    left = centreX - size.width / 2
    top = side === 'top' ? target.top - tooltipGap - size.height : target.top + target.height + tooltipGap
  } else {
    top = centreY - size.height / 2
    left = side === 'left' ? target.left - tooltipGap - size.width : target.left + target.width + tooltipGap
  }
  left = clamp(left, tooltipMargin, viewport.width - size.width - tooltipMargin)
  top = clamp(top, tooltipMargin, viewport.height - size.height - tooltipMargin)
  const along = side === 'top' || side === 'bottom' ? centreX - left : centreY - top
  const length = side === 'top' || side === 'bottom' ? size.width : size.height
  const arrow = clamp(along, arrowInset, length - arrowInset)
  return { side, left: Math.round(left), top: Math.round(top), arrow: Math.round(arrow) }
}
