// The section list's keys, scroll targets and scroll spy.
import { describe, expect, it } from 'vitest'
import { nextEntry, sectionScrollTop, spiedSection } from '../settingsNavigation'

describe('section navigation', () => {
  it.each([
    ['ArrowDown', 5, 0],
    ['ArrowUp', 0, 5],
    ['ArrowDown', 2, 3],
    ['Home', 4, 0],
    ['End', 1, 5],
    ['ArrowRight', 1, undefined],
    ['Tab', 1, undefined],
  ])('%s from %i goes to %s', (key, from, to) => {
    expect(nextEntry(key, from, 6)).toBe(to)
  })

  it('clamps the scroll target and keeps the first section at the top', () => {
    expect(sectionScrollTop(0, 40, 12, 900)).toBe(0)
    expect(sectionScrollTop(2, 500, 12, 900)).toBe(488)
    expect(sectionScrollTop(5, 1400, 12, 900)).toBe(900)
  })

  it('marks the last section at or above the padding plus 1 px, and the last one at the end', () => {
    expect(spiedSection([0, 300, 600], 12, false)).toBe(0)
    expect(spiedSection([-300, 13, 300], 12, false)).toBe(1)
    expect(spiedSection([-300, 14, 300], 12, false)).toBe(0)
    expect(spiedSection([-600, -300, 200], 12, true)).toBe(2)
    expect(spiedSection([40, 300], 12, false)).toBe(0)
  })
})
