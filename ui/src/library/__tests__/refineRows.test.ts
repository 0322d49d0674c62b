// The panel's refinement of a page.
import { describe, expect, it } from 'vitest'
import { refineRows } from '../refineRows'
import { makeRow } from './makeRow'

const all = { kind: 'all', status: 'all', search: '', sort: 'date' }
const ids = (rows: { id: string }[]) => rows.map((row) => row.id)

describe('refineRows', () => {
  const target = makeRow('target', {
    title: 'IMG_0421.HEIC',
    sourceDevice: 'Anna iPhone',
    typeLabel: 'Live Photo',
    evidence: { path: '2026/07/IMG_0421.HEIC', hash: 'ab12…9f', asset: 'asset-77', upload: 'upload-55', resource: 'res-target' },
  })
  const other = makeRow('other')

  it.each([
    ['title', 'img_0421'],
    ['path', '2026/07'],
    ['hash', 'AB12'],
    ['asset', 'asset-77'],
    ['upload', 'upload-55'],
    ['resource', 'res-targ'],
    ['source device', 'anna'],
    ['type label', 'live photo'],
    ['padded text', '  IMG_0421  '],
  ])('finds a row by its %s', (_, search) => {
    expect(ids(refineRows([other, target], { ...all, search }))).toEqual(['target'])
  })

  it('keeps every row for a blank search and none for a text no field holds', () => {
    expect(ids(refineRows([other, target], { ...all, search: '   ' }))).toEqual(['other', 'target'])
    expect(refineRows([other, target], { ...all, search: 'nowhere' })).toEqual([])
  })

  it('keeps only rows on the computer alone for "desktop-only", and narrows by kind', () => {
    const rows = [
      makeRow('both', { locationClass: 'location-both', kind: 'video' }),
      makeRow('desk', { locationClass: 'location-desktop', kind: 'photo' }),
      makeRow('deskVideo', { locationClass: 'location-desktop', kind: 'video' }),
      makeRow('phone', { locationClass: 'location-phone', kind: 'photo' }),
    ]
    expect(ids(refineRows(rows, { ...all, status: 'desktop-only' }))).toEqual(['desk', 'deskVideo'])
    expect(ids(refineRows(rows, { ...all, status: 'verified' }))).toEqual(['both', 'desk', 'deskVideo', 'phone'])
    expect(ids(refineRows(rows, { ...all, kind: 'video' }))).toEqual(['both', 'deskVideo'])
    expect(ids(refineRows(rows, { ...all, status: 'desktop-only', kind: 'photo' }))).toEqual(['desk'])
  })

  it('sorts descending by the chosen key, equal keys in page order, without touching the page', () => {
    const page = [
      makeRow('a', { sizeBytes: 10, receivedTimestamp: 3, sortTimestamp: 1 }),
      makeRow('b', { sizeBytes: 30, receivedTimestamp: 1, sortTimestamp: 2 }),
      makeRow('c', { sizeBytes: 10, receivedTimestamp: 2, sortTimestamp: 2 }),
      makeRow('d', { sizeBytes: 30, receivedTimestamp: 3, sortTimestamp: 0 }),
    ]
    expect(ids(refineRows(page, { ...all, sort: 'size' }))).toEqual(['b', 'd', 'a', 'c'])
    expect(ids(refineRows(page, { ...all, sort: 'received' }))).toEqual(['a', 'd', 'c', 'b'])
    expect(ids(refineRows(page, { ...all, sort: 'date' }))).toEqual(['b', 'c', 'a', 'd'])
    expect(ids(page)).toEqual(['a', 'b', 'c', 'd'])
  })
})
