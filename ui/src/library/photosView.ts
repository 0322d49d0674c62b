// What the photos view shows around the resource panel, computed from the
// library and the selected space: the page and filter texts, the empty state
// with its path steps, the summary panel's action, facts and relationship map,
// the media state tiles and the statistics rail.
import type { Key } from '../i18n/keys'
import type { TranslationParams } from '../i18n/translate'
import type { BackupSpaceLocalStatus } from '../types'
import type { LibrarySummaryReply } from './library'
import { resourceStatusLabel } from './libraryRows'
import type { PathStep, StatusOption } from './types'

type Translate = (text: Key, params?: TranslationParams) => string

const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? Math.max(0, value) : 0)
const firstNumber = (...values: unknown[]) => {
  const found = values.find((value) => typeof value === 'number' && Number.isFinite(value))
  return count(found)
}
const record = (value: unknown): Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {}

export const statusOptionIDs: readonly [string, Key][] = [
  ['all', 'All'],
  ['verified', 'Verified'],
  ['uploading', 'Uploading'],
  ['pending', 'Pending'],
  ['failed', 'Failed'],
  ['desktop-only', 'Only on computer'],
]

export const statusOptions = (translate: Translate): StatusOption[] =>
  statusOptionIDs.map(([id, label]) => ({ id, label: translate(label) }))

export interface PageFacts {
  total: number
  offset: number
  rowCount: number
}

export function pageLabel(page: PageFacts, translate: Translate): string {
  if (page.total === 0) return translate('0 resources')
  return translate('{start}-{end} of {total}', { start: page.offset + 1, end: page.offset + page.rowCount, total: page.total })
}

export interface FilterFacts {
  status: string
  presence: string
  kind: string
  search: string
}

export const hasFilters = (filters: FilterFacts) =>
  filters.status !== 'all' || filters.presence !== 'all' || filters.kind !== 'all' || filters.search.trim() !== ''

export function filterSummary(filters: FilterFacts, translate: Translate): string {
  const parts: string[] = []
  if (filters.status !== 'all') parts.push(translate('Status: {status}', { status: resourceStatusLabel(filters.status, translate) }))
  if (filters.presence === 'removed' || filters.presence === 'computer_only') {
    parts.push(translate('Location: {location}', { location: translate('Only on computer') }))
  }
  if (filters.kind === 'photo' || filters.kind === 'video') {
    parts.push(translate('Type: {type}', { type: translate(filters.kind === 'photo' ? 'Photos' : 'Videos') }))
  }
  if (filters.search.trim() !== '') parts.push(translate('Search: {query}', { query: filters.search.trim() }))
  return parts.length === 0 ? translate('No filters') : parts.join(' · ')
}

export function emptyState(authorized: boolean, filtered: boolean, summary: LibrarySummaryReply | undefined): { title: Key; detail: Key } {
  if (!authorized) {
    return {
      title: 'Local backup service is reconnecting',
      detail: 'Corvanta is reconnecting to this backup space. Your existing files remain local and unchanged.',
    }
  }
  if (filtered) return { title: 'No resources match these filters', detail: 'Clear filters or change the search text to see more resources.' }
  if (summary?.total_resources === 0) {
    return {
      title: 'Backup library is empty',
      detail: 'Back up photos or videos from an iPhone or iPad to see verified files and failed transfers here.',
    }
  }
  return { title: 'No resources shown', detail: 'Load backup resources from the receiver.' }
}

export interface PathFacts {
  authorized: boolean
  pairedDevices: number
  hasRows: boolean
  pageLabel: string
  hasSummary: boolean
  failed: number
  verifiedResources: number
}

export function pathSteps(facts: PathFacts, translate: Translate): PathStep[] {
  const { authorized } = facts
  const verified = facts.verifiedResources > 0
  return [
    {
      label: translate('Connect'),
      detail: translate(authorized ? 'Local backup connected' : 'Reconnect'),
      state: authorized ? 'done' : 'active',
    },
    {
      label: translate('Pair'),
      detail: facts.pairedDevices > 0 ? translate('{count} paired', { count: facts.pairedDevices }) : translate('Scan desktop QR'),
      state: !authorized ? 'waiting' : facts.pairedDevices > 0 ? 'done' : 'active',
    },
    {
      label: translate('Scan media'),
      detail: facts.hasRows ? facts.pageLabel : translate(facts.hasSummary ? 'Show photos and videos' : 'Scan backup space'),
      state: !authorized ? 'waiting' : facts.hasRows ? 'done' : 'active',
    },
    {
      label: translate('Verify copies'),
      detail:
        facts.failed > 0
          ? translate('Some items need another transfer')
          : verified
            ? translate('{count} verified resource(s)', { count: facts.verifiedResources })
            : translate('Before releasing space'),
      state: facts.failed > 0 ? 'attention' : verified ? 'done' : facts.hasRows ? 'active' : 'waiting',
    },
  ]
}

export const resourceCount = (summary: LibrarySummaryReply | undefined, status: string) =>
  count(record(summary?.resource_counts)[status])

export interface SummaryAction {
  title: string
  detail: string
  label: string
  disabled: boolean
  reconnect: boolean
}

export function summaryAction(authorized: boolean, translate: Translate): SummaryAction {
  if (!authorized) {
    return {
      title: translate('Connect to this backup space'),
      detail: translate('Corvanta will reconnect locally, then refresh the photos, videos, and verification records stored here.'),
      label: translate('Reconnect'),
      disabled: false,
      reconnect: true,
    }
  }
  return {
    title: translate('See what is stored on this computer'),
    detail: translate('Scan this backup space to show photo, video, and verification totals.'),
    label: translate('Scan backup space'),
    disabled: false,
    reconnect: false,
  }
}

// The verified size: the verified files' bytes, else the verified bytes of the summary, else the frame's.
export const verifiedSize = (summary: LibrarySummaryReply | undefined, verifiedBytes: number) =>
  firstNumber(summary?.verified_file_bytes, summary?.verified_bytes, verifiedBytes)

export interface SummaryFacts {
  summary: LibrarySummaryReply | undefined
  verifiedBytes: number
  lastUploadAt: string
  status: BackupSpaceLocalStatus | undefined
  cacheState: 'live' | 'cached'
  cachedAt: string
}

export interface SummaryFormat {
  translate: Translate
  formatBytes: (n: number) => string
  formatTimestamp: (text: string) => string
}

export function statusSourceText(cacheState: 'live' | 'cached', cachedAt: string, translate: Translate): string {
  if (cacheState !== 'cached') return ''
  return cachedAt === '' ? translate('Cached snapshot') : translate('Cached snapshot from {time}', { time: cachedAt })
}

export function summaryFacts(facts: SummaryFacts, format: SummaryFormat): { label: string; value: string }[] {
  const { translate } = format
  const lastUpload = facts.lastUploadAt || facts.status?.latest_upload_at || ''
  const list = [
    { label: translate('Both sides'), value: String(count(facts.summary?.verified_on_device_resources)) },
    { label: translate('Verified backup size'), value: format.formatBytes(verifiedSize(facts.summary, facts.verifiedBytes)) },
    { label: translate('Photos and videos'), value: String(count(facts.summary?.total_resources)) },
    { label: translate('Last backup'), value: lastUpload === '' ? translate('No uploads yet') : format.formatTimestamp(lastUpload) },
  ]
  const source = statusSourceText(facts.cacheState, facts.cachedAt, translate)
  if (source !== '') list.push({ label: translate('Status source'), value: source })
  return list
}

export interface RelationshipNode {
  label: string
  value: string
  detail: string
  tone: 'phone' | 'desktop' | 'review'
}

export function relationshipNodes(
  summary: LibrarySummaryReply | undefined,
  verifiedResources: number,
  verifiedBytes: number,
  format: SummaryFormat,
): RelationshipNode[] {
  const { translate } = format
  const failed = resourceCount(summary, 'failed')
  const waiting = resourceCount(summary, 'pending') + resourceCount(summary, 'uploading') + failed
  return [
    {
      label: translate('iPhone'),
      value: waiting > 0 ? String(waiting) : translate('Scan first'),
      detail: translate(waiting > 0 ? 'Not yet safely backed up' : 'Waiting for iPhone scan'),
      tone: 'phone',
    },
    {
      label: translate('Computer backup'),
      value: format.formatBytes(verifiedSize(summary, verifiedBytes)),
      detail: verifiedResources > 0 ? translate('{count} verified resource(s)', { count: verifiedResources }) : translate('Scan backup space'),
      tone: 'desktop',
    },
    {
      label: translate('Safe to release'),
      value: translate(failed > 0 ? 'Needs attention' : 'Verify first'),
      detail: translate('Only verified copies can release iPhone space'),
      tone: 'review',
    },
  ]
}

export interface MediaTile {
  label: string
  value: number
  line: string
  attention: boolean
}

export function mediaTiles(summary: LibrarySummaryReply | undefined, verifiedResources: number, translate: Translate): MediaTile[] {
  const needsAttention = resourceCount(summary, 'uploading') + resourceCount(summary, 'failed')
  return [
    {
      label: translate('On device'),
      value: count(record(summary?.device_presence_counts).present),
      line: translate('Device only + both sides'),
      attention: false,
    },
    {
      label: translate('On computer'),
      value: firstNumber(summary?.verified_files, summary?.verified_resources, verifiedResources),
      line: translate('Verified'),
      attention: false,
    },
    {
      label: translate('Both Sides'),
      value: count(summary?.verified_on_device_resources),
      line: translate('Verified and safe to review for release'),
      attention: false,
    },
    { label: translate('Needs attention'), value: needsAttention, line: translate('Failed + uploading'), attention: needsAttention > 0 },
  ]
}

export interface StatisticsFacts {
  summary: LibrarySummaryReply | undefined
  resourceTotal: number
  verifiedResources: number
  verifiedBytes: number
  status: BackupSpaceLocalStatus | undefined
}

export function libraryStatistics(facts: StatisticsFacts) {
  const status = facts.status
  const total = count(status?.resource_count)
  const completion = total > 0 ? Math.min(100, Math.round((count(status?.verified_resource_count) / total) * 100)) : 0
  return {
    resources: firstNumber(facts.summary?.total_resources, facts.resourceTotal),
    verified: firstNumber(facts.summary?.verified_resources, facts.verifiedResources),
    completion,
    storedBytes: verifiedSize(facts.summary, facts.verifiedBytes),
  }
}
