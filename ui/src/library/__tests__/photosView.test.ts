import { describe, expect, it } from 'vitest'
import type { Key } from '../../i18n/keys'
import { translateText, type TranslationParams } from '../../i18n/translate'
import { emptyState, filterSummary, hasFilters, mediaTiles, pageLabel, pathSteps, libraryStatistics, type PathFacts } from '../photosView'
import type { BackupSpaceLocalStatus } from '../../types'

const t = (text: Key, params?: TranslationParams) => translateText(text, 'en', params)

describe('photos view texts', () => {
  it.each([
    [{ total: 0, offset: 0, rowCount: 0 }, '0 resources'],
    [{ total: 61, offset: 25, rowCount: 25 }, '26-50 of 61'],
    [{ total: 61, offset: 50, rowCount: 11 }, '51-61 of 61'],
  ])('page label %o', (page, label) => {
    expect(pageLabel(page, t)).toBe(label)
  })

  it.each([
    [{ status: 'all', presence: 'all', kind: 'all', search: '  ' }, false, 'No filters'],
    [{ status: 'failed', presence: 'all', kind: 'video', search: ' IMG ' }, true, 'Status: Needs attention · Type: Videos · Search: IMG'],
    [{ status: 'all', presence: 'computer_only', kind: 'all', search: '' }, true, 'Location: Only on computer'],
    [{ status: 'odd', presence: 'removed', kind: 'photo', search: '' }, true, 'Status: odd · Location: Only on computer · Type: Photos'],
  ])('filters %o', (filters, active, summary) => {
    expect([hasFilters(filters), filterSummary(filters, t)]).toEqual([active, summary])
  })

  it.each<[boolean, boolean, Record<string, unknown> | undefined, string]>([
    [false, true, { total_resources: 0 }, 'Local backup service is reconnecting'],
    [true, true, { total_resources: 0 }, 'No resources match these filters'],
    [true, false, { total_resources: 0 }, 'Backup library is empty'],
    [true, false, {}, 'No resources shown'],
    [true, false, undefined, 'No resources shown'],
  ])('empty state: authorized %s, filtered %s, summary %o', (authorized, filtered, summary, title) => {
    expect(emptyState(authorized, filtered, summary).title).toBe(title)
  })

  const facts: PathFacts = { authorized: true, pairedDevices: 0, hasRows: false, pageLabel: '1-25 of 61', hasSummary: false, failed: 0, verifiedResources: 0 }
  it.each<[Partial<PathFacts>, string[]]>([
    [{ authorized: false }, ['active Reconnect', 'waiting Scan desktop QR', 'waiting Scan backup space', 'waiting Before releasing space']],
    [{}, ['done Local backup connected', 'active Scan desktop QR', 'active Scan backup space', 'waiting Before releasing space']],
    [{ hasSummary: true }, ['done Local backup connected', 'active Scan desktop QR', 'active Show photos and videos', 'waiting Before releasing space']],
    [{ pairedDevices: 1, hasRows: true }, ['done Local backup connected', 'done 1 paired', 'done 1-25 of 61', 'active Before releasing space']],
    [{ verifiedResources: 1 }, ['done Local backup connected', 'active Scan desktop QR', 'active Scan backup space', 'done 1 verified resource']],
    [{ verifiedResources: 3, failed: 1, authorized: false }, ['active Reconnect', 'waiting Scan desktop QR', 'waiting Scan backup space', 'attention Some items need another transfer']],
  ])('path steps %o', (changes, steps) => {
    expect(pathSteps({ ...facts, ...changes }, t).map((step) => `${step.state} ${step.detail}`)).toEqual(steps)
  })

  it('tiles and statistics fall back in order and mark what needs attention', () => {
    const summary = { verified_resources: 7, device_presence_counts: { present: 4 }, resource_counts: { uploading: 1, failed: 2, pending: 9 } }
    expect(mediaTiles(summary, 3, t).map((tile) => [tile.value, tile.attention])).toEqual([[4, false], [7, false], [0, false], [3, true]])
    expect(mediaTiles(undefined, 3, t).map((tile) => tile.value)).toEqual([0, 3, 0, 0])
    const status = { resource_count: 3, verified_resource_count: 4 } as BackupSpaceLocalStatus
    expect(libraryStatistics({ summary: undefined, resourceTotal: 61, verifiedResources: 5, verifiedBytes: 9, status })).toEqual({
      resources: 61,
      verified: 5,
      completion: 100,
      storedBytes: 9,
    })
    expect(libraryStatistics({ summary: { verified_file_bytes: 8, total_resources: 2 }, resourceTotal: 61, verifiedResources: 5, verifiedBytes: 9, status: undefined })).toMatchObject({ resources: 2, completion: 0, storedBytes: 8 })
  })
})
