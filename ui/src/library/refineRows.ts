// The resource panel narrows and reorders the page it was given; it never shows a
// row the page lacks.
import type { LibraryRow } from './types'

export type SortChoice = 'date' | 'size' | 'received'

export interface Refinement {
  kind: string
  status: string
  search: string
  sort: string
}

function matches(row: LibraryRow, needle: string): boolean {
  const { evidence } = row
  return [row.title, evidence.path, evidence.hash, evidence.asset, evidence.upload, evidence.resource, row.sourceDevice, row.typeLabel].some(
    (field) => (field ?? '').toLowerCase().includes(needle),
  )
}

function sortKey(row: LibraryRow, sort: string): number {
  if (sort === 'size') return row.sizeBytes
  if (sort === 'received') return row.receivedTimestamp
  return row.sortTimestamp
}

export function refineRows(rows: readonly LibraryRow[], refinement: Refinement): LibraryRow[] {
  const needle = refinement.search.trim().toLowerCase()
  const kept = rows.filter((row) => {
    if (refinement.kind !== 'all' && refinement.kind !== row.kind) return false
    if (refinement.status === 'desktop-only' && row.locationClass !== 'location-desktop') return false
    return needle === '' || matches(row, needle)
  })
  // Array.prototype.sort is stable: equal keys keep the page order.
  return kept.sort((a, b) => (sortKey(b, refinement.sort) || 0) - (sortKey(a, refinement.sort) || 0))
}
