// One record of the receiver's library page turned into the row the resource
// panel draws, and the texts made from a record (display path, evidence
// summary). Pure: every text and label comes in through the context.
import type { Key } from '../i18n/keys'
import type { TranslationParams } from '../i18n/translate'
import { isVideoResource, mediaTone } from './classification'
import type { LibraryRow, LocationClass, MediaTone, ResourceRecord } from './types'

export interface RowContext {
  translate: (text: Key, params?: TranslationParams) => string
  formatBytes: (n: number) => string
  identifierStoredLabel: (id: string) => string
  pairedDeviceKindLabel: (id: string, name: string) => string
  // The selected space's folder, for the display path.
  spacePath: string
  // The resource last checked by the single-resource audit.
  auditedResourceID: string
}

type Translate = RowContext['translate']

const text = (value: unknown) => (typeof value === 'string' ? value : '')
const number = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0)

export const finalPath = (record: ResourceRecord) => text(record.final_path).trim()

interface StatusTexts {
  label: Key
  detail: Key
  pill: Key
}

const statusTable: Record<string, StatusTexts> = {
  verified: { label: 'Safely backed up', detail: 'Verified on this computer', pill: 'Verified' },
  uploading: { label: 'Backing up', detail: 'Transfer is in progress', pill: 'Uploading' },
  pending: { label: 'Waiting to back up', detail: 'Waiting for the next backup', pill: 'Pending' },
  failed: { label: 'Needs attention', detail: 'Open evidence or run audit', pill: 'Failed' },
}

const statusKey = (status: unknown) => text(status).trim().toLowerCase()

// The status text, also used by the filter summary and the evidence summary.
export function resourceStatusLabel(status: unknown, translate: Translate): string {
  const known = statusTable[statusKey(status)]
  if (known) return translate(known.label)
  const trimmed = text(status).trim()
  return trimmed === '' ? translate('Unknown') : trimmed
}

function statusTexts(status: unknown, translate: Translate) {
  const known = statusTable[statusKey(status)]
  if (known) return { pill: translate(known.pill), detail: translate(known.detail) }
  return { pill: resourceStatusLabel(status, translate), detail: translate('Backup state from receiver') }
}

const typeLabels: Record<MediaTone, Key> = { live: 'Live Photo', photo: 'Photo', video: 'Video', other: 'Other' }

export function fileFormat(record: ResourceRecord, translate: Translate): string {
  const match = /\.([A-Za-z0-9]{1,12})$/.exec(text(record.filename).trim())
  return match ? `.${match[1]!.toUpperCase()}` : translate('Unknown extension')
}

// Milliseconds of a date text; 0 when it cannot be read.
function timestamp(value: unknown): number {
  const parsed = Date.parse(text(value).trim())
  return Number.isFinite(parsed) ? parsed : 0
}

const present = (value: unknown) => text(value).trim() !== ''

function mediaDate(record: ResourceRecord): Date | undefined {
  const chosen = [record.captured_at, record.upload_created_at, record.updated_at].find(present)
  const parsed = Date.parse(text(chosen).trim())
  return Number.isFinite(parsed) ? new Date(parsed) : undefined
}

const two = (n: number) => String(n).padStart(2, '0')
const localDay = (date: Date) => `${String(date.getFullYear()).padStart(4, '0')}-${two(date.getMonth() + 1)}-${two(date.getDate())}`
const localMinute = (date: Date) => `${localDay(date)} ${two(date.getHours())}:${two(date.getMinutes())}`

interface Location {
  label: string
  className: LocationClass
}

function location(record: ResourceRecord, translate: Translate): Location {
  const onComputer = finalPath(record) !== '' && statusKey(record.status) === 'verified'
  const presence = text(record.device_presence)
  if (onComputer) {
    if (presence === 'present') return { label: translate('Both Sides'), className: 'location-both' }
    if (presence === 'removed') {
      return { label: [translate('Only on computer'), translate('Removed from device')].join(' · '), className: 'location-desktop' }
    }
    return { label: translate('On computer'), className: 'location-desktop' }
  }
  if (presence === 'present') {
    return { label: translate(finalPath(record) !== '' ? 'On device' : 'Only on device'), className: 'location-phone' }
  }
  if (presence === 'removed') return { label: translate('Removed from device'), className: '' }
  return { label: translate('Unknown'), className: '' }
}

export function evidenceHash(sha256: unknown): string {
  const hash = text(sha256).trim()
  if (hash === '') return '—'
  const chars = Array.from(hash)
  return chars.length <= 10 ? hash : `${chars.slice(0, 4).join('')}…${chars.slice(-2).join('')}`
}

const withoutTrailingSeparators = (path: string) => path.replace(/[/\\]+$/, '')
const datedEnding = /(?:^|[/\\])(\d{4}[/\\]\d{2}(?:[/\\]\d{2})?[/\\][^/\\]+)$/

// Where the file lies, shown without the machine's folders: the part inside the
// space, else its year/month[/day]/name ending, else its name.
export function resourceDisplayPath(path: string, spacePath: string, translate: Translate): string {
  const full = path.trim()
  if (full === '') return translate('Not finalized')
  const base = withoutTrailingSeparators(spacePath.trim())
  // Only a whole folder counts: "/photos" is no prefix of "/photos2/a.jpg".
  if (base !== '' && full.startsWith(base) && /^[/\\]/.test(full.slice(base.length))) {
    const rest = full.slice(base.length).replace(/^[/\\]+/, '')
    if (rest !== '') return rest.replace(/\\/g, '/')
  }
  const dated = datedEnding.exec(full)
  if (dated) return dated[1]!.replace(/\\/g, '/')
  return full.split(/[/\\]/).at(-1) ?? full
}

function resourceLabel(tone: MediaTone, record: ResourceRecord, translate: Translate): string {
  return translate('{type} backup resource {extension}', { type: translate(typeLabels[tone]), extension: fileFormat(record, translate) })
}

// A shareable account of one record: it names no file, path or hash.
export function resourceEvidenceSummary(record: ResourceRecord, context: RowContext): string {
  const { translate } = context
  return translate('Evidence summary: {resource}; status {status}; size {size}; device {device}; {path}; {hash}.', {
    resource: resourceLabel(mediaTone(record), record, translate),
    status: resourceStatusLabel(record.status, translate),
    size: context.formatBytes(number(record.size)),
    device: sourceDevice(record, context),
    path: translate(finalPath(record) !== '' ? 'Local path available' : 'Not finalized'),
    hash: translate(present(record.sha256) ? 'Hash stored for verification' : 'Hash not available'),
  })
}

export function sourceDevice(record: ResourceRecord, context: Pick<RowContext, 'identifierStoredLabel' | 'pairedDeviceKindLabel'>): string {
  const id = text(record.device_id)
  return `${context.pairedDeviceKindLabel(id, text(record.device_name))} · ${context.identifierStoredLabel(id)}`
}

function progressLabel(record: ResourceRecord): string {
  if (!['uploading', 'pending', 'failed'].includes(statusKey(record.status))) return ''
  const size = number(record.size)
  const percent = size > 0 ? Math.round((number(record.received_bytes) / size) * 100) : 0
  return `${Math.min(100, Math.max(0, percent))}%`
}

export function libraryRow(record: ResourceRecord, context: RowContext): LibraryRow {
  const { translate } = context
  const tone = mediaTone(record)
  const video = isVideoResource(record)
  const path = finalPath(record)
  const onComputer = path !== '' && statusKey(record.status) === 'verified'
  const place = location(record, translate)
  const status = statusTexts(record.status, translate)
  const date = mediaDate(record)
  const unknownDate = translate('Unknown date')
  const title = (text(record.filename).split(/[/\\]/).at(-1) ?? '').trim()
  const sortSource = present(record.captured_at) ? record.captured_at : record.updated_at
  const sha = text(record.sha256).trim()
  return {
    id: text(record.resource_id),
    kind: tone === 'live' || tone === 'photo' ? 'photo' : tone,
    mediaTone: tone,
    sizeBytes: number(record.size),
    sortTimestamp: timestamp(sortSource),
    receivedTimestamp: timestamp(record.updated_at),
    audited: context.auditedResourceID !== '' && context.auditedResourceID === text(record.resource_id),
    title: title !== '' ? title : resourceLabel(tone, record, translate),
    typeLabel: translate(typeLabels[tone]),
    fileFormat: fileFormat(record, translate),
    capturedLabel: date ? localMinute(date) : unknownDate,
    mediaMeta: date ? localMinute(date) : unknownDate,
    cardDateLabel: date ? localDay(date) : unknownDate,
    sizeLabel: context.formatBytes(number(record.size)),
    receivedLabel: translate('{size} received', { size: context.formatBytes(number(record.received_bytes)) }),
    progressLabel: progressLabel(record),
    locationLabel: place.label,
    locationClass: place.className,
    sourceDevice: sourceDevice(record, context),
    statusLabel: status.pill,
    statusDetail: status.detail,
    statusClass: `status-${text(record.status).toLowerCase().replace(/[^a-z0-9_-]/g, '')}`,
    canCopy: path !== '',
    canOpen: path !== '',
    canCopyChecksum: sha !== '',
    canPreviewVideo: video && onComputer,
    canPreviewPhoto: !video && (tone === 'photo' || tone === 'live') && onComputer,
    evidence: {
      path: resourceDisplayPath(path, context.spacePath, translate),
      hash: evidenceHash(sha),
      asset: context.identifierStoredLabel(text(record.asset_id)),
      upload: context.identifierStoredLabel(text(record.upload_id)),
      resource: context.identifierStoredLabel(text(record.resource_id)),
    },
  }
}

// A row opens in the expanded preview when it has a photo or a video to show.
export const canPreview = (row: LibraryRow | undefined): boolean => Boolean(row && (row.canPreviewPhoto || row.canPreviewVideo))
