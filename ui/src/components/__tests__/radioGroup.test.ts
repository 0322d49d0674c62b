// The keys of a single choice: wrap-around, the ends, and keys that are not the group's.
import { describe, expect, it } from 'vitest'
import { radioKeyIndex } from '../radioGroup'

describe('radioKeyIndex', () => {
  it.each([
    ['ArrowRight', 1, 2],
    ['ArrowRight', 2, 0],
    ['ArrowDown', 2, 0],
    ['ArrowLeft', 0, 2],
    ['ArrowUp', 1, 0],
    ['Home', 2, 0],
    ['End', 0, 2],
    ['ArrowRight', -1, 1],
    ['Enter', 1, undefined],
    ['a', 1, undefined],
  ] as const)('%s from %i of 3 goes to %s', (key, from, to) => {
    expect(radioKeyIndex(key, from, 3)).toBe(to)
  })
})
