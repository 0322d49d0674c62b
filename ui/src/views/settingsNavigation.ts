// The settings page's section list: keys, the scroll position of a chosen section
// and the section the scroll spy marks.
import { radioKeyIndex } from '../components/radioGroup'

// The entry the key moves to, wrapping around; undefined for other keys. Choices
// also take Left and Right.
export function nextEntry(key: string, index: number, count: number, horizontal = false): number | undefined {
  if (!horizontal && (key === 'ArrowLeft' || key === 'ArrowRight')) return undefined
  return radioKeyIndex(key, index, count)
}

// The first section goes to the top; any other to its top less the area's top
// scroll padding, within the scrollable range.
export function sectionScrollTop(index: number, sectionTop: number, padding: number, maxScroll: number): number {
  if (index === 0) return 0
  return Math.min(Math.max(0, sectionTop - padding), Math.max(0, maxScroll))
}

// `tops` are the sections' tops relative to the area's top edge.
export function spiedSection(tops: readonly number[], padding: number, atEnd: boolean): number {
  if (atEnd) return tops.length - 1
  let marked = 0
  tops.forEach((top, index) => {
    if (top <= padding + 1) marked = index
  })
  return marked
}
