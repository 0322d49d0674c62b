// The sidebar's search: one normalised text per space, every term must occur.
export function normalizeSearchText(text: string, locale: string): string {
  return text.normalize('NFKC').toLocaleLowerCase(locale).replace(/\s+/g, ' ').trim()
}

export const searchTerms = (query: string, locale: string) =>
  normalizeSearchText(query, locale).split(' ').filter((term) => term !== '')

export function matchesSearch(parts: readonly string[], terms: readonly string[], locale: string): boolean {
  const text = normalizeSearchText(parts.join(' '), locale)
  return terms.every((term) => text.includes(term))
}

export interface HighlightPiece {
  text: string
  match: boolean
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

// Splits a shown text by the terms, longest first; a piece is marked when its
// normalised form is a term.
export function highlightPieces(text: string, terms: readonly string[], locale: string): HighlightPiece[] {
  if (terms.length === 0 || text === '') return [{ text, match: false }]
  const ordered = [...new Set(terms)].sort((a, b) => b.length - a.length)
  const pattern = new RegExp(`(${ordered.map(escapeRegExp).join('|')})`, 'giu')
  const source = text.normalize('NFKC')
  return source
    .split(pattern)
    .filter((piece) => piece !== '')
    .map((piece) => ({ text: piece, match: ordered.includes(normalizeSearchText(piece, locale)) }))
}

// Control+K or Meta+K, never with Alt or Shift.
export function isSearchShortcut(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>): boolean {
  return (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === 'k'
}

export function searchShortcut(isMac: boolean) {
  return isMac ? { label: '⌘ K', announced: 'Meta+K' } : { label: 'Ctrl K', announced: 'Control+K' }
}

export const isMacUserAgent = (userAgent: string) => /Macintosh|Mac OS X/.test(userAgent)
