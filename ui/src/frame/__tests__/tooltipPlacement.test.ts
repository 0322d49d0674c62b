import { describe, expect, it } from 'vitest'
import { placeTooltip, type Rect, type TooltipSide } from '../tooltipPlacement'

const viewport = { width: 1000, height: 800 }
const size = { width: 200, height: 40 }
const at = (left: number, top: number): Rect => ({ left, top, width: 40, height: 20 })

describe('tooltip placement', () => {
  it.each<[string, Rect, TooltipSide | undefined, { side: TooltipSide; left: number; top: number; arrow: number }]>([
    ['above a target in the middle', at(480, 400), undefined, { side: 'top', left: 400, top: 350, arrow: 100 }],
    ['below a target at the top edge', at(480, 10), undefined, { side: 'bottom', left: 400, top: 40, arrow: 100 }],
    ['the requested side when it fits', at(480, 400), 'right', { side: 'right', left: 530, top: 390, arrow: 20 }],
    ['the next side when the requested one does not fit', at(950, 400), 'right', { side: 'top', left: 788, top: 350, arrow: 182 }],
    // Near the left edge the tooltip is clamped 12 px in and the arrow stays 14 px from its edge.
    ['clamped at the left edge', at(0, 400), undefined, { side: 'top', left: 12, top: 350, arrow: 14 }],
    ['clamped at the right edge', at(990, 400), undefined, { side: 'top', left: 788, top: 350, arrow: 186 }],
  ])('%s', (_, target, requested, expected) => {
    expect(placeTooltip(target, size, viewport, requested)).toEqual(expected)
  })

  it('takes the side with the most room when none fits', () => {
    const placed = placeTooltip({ left: 100, top: 20, width: 800, height: 700 }, { width: 300, height: 200 }, viewport)
    expect(placed).toMatchObject({ side: 'right', left: 688, top: 270 })
  })
})
