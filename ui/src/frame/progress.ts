// Progress rules of a backup space, from its local status: whether it is
// receiving, the labels of the current batch, the recovery hint and the transfer
// rows. Pure functions of the status, the clock and the interface language.
import { translateText, type InterfaceLanguage } from '../i18n/translate'
import type { ActiveResource, BackupSpaceLocalStatus } from '../types'
import { formatBytes, formatCount, formatDuration, formatSpeed } from './formatters'

type Status = BackupSpaceLocalStatus | undefined

// Absent or unreadable counts count as 0.
const n = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0)

const stalledAfterSeconds = 20

export function isReceiving(status: Status): boolean {
  if (!status?.device_connected) return false
  if (status.active_upload_id) {
    const open = Math.max(
      0,
      n(status.active_upload_resource_count) -
        n(status.active_upload_completed_resource_count) -
        n(status.active_upload_audit_failed_resource_count),
    )
    return (
      open > 0 ||
      n(status.active_upload_uploading_resource_count) > 0 ||
      n(status.active_upload_pending_resource_count) > 0 ||
      n(status.active_upload_failed_resource_count) > n(status.active_upload_audit_failed_resource_count)
    )
  }
  return (
    n(status.uploading_resource_count) > 0 ||
    n(status.failed_resource_count) > n(status.audit_failed_resource_count) ||
    (n(status.pending_resource_count) > 0 && Boolean(status.active_resource_name))
  )
}

const resources = (status: Status): ActiveResource[] => (Array.isArray(status?.active_resources) ? status.active_resources : [])
const isVerifyingStatus = (value: string) => value === 'verifying' || value === 'committing'
const uploadingShort = (resource: ActiveResource) => resource.status === 'uploading' && n(resource.received_bytes) < n(resource.size)

export const batchCount = (status: Status) => n(status?.active_upload_resource_count)

export function isBatchComplete(status: Status): boolean {
  const count = batchCount(status)
  return count > 0 && n(status?.active_upload_completed_resource_count) === count
}

export function isAwaitingConfirmation(status: Status): boolean {
  if (!status) return false
  const list = resources(status)
  if (list.some(uploadingShort)) return false
  if (list.some((resource) => isVerifyingStatus(resource.status))) return true
  return (
    n(status.active_upload_uploading_resource_count) > 0 &&
    n(status.active_upload_pending_resource_count) === 0 &&
    n(status.active_upload_received_bytes) >= n(status.active_upload_total_bytes)
  )
}

export function liveBatch(status: Status): BackupSpaceLocalStatus | undefined {
  return status?.receiver_running && batchCount(status) > 0 && !isBatchComplete(status) ? status : undefined
}

export function currentSpeed(status: Status): number {
  const live = liveBatch(status)
  if (!live || isAwaitingConfirmation(live)) return 0
  const batchRate = live.active_upload_bytes_per_second
  if (typeof batchRate === 'number' && Number.isFinite(batchRate) && batchRate > 0) return batchRate
  return n(live.active_resource_bytes_per_second)
}

// Whole seconds since the time, or undefined for a missing or unparsable one.
export function ageSeconds(time: string | null | undefined, now: number): number | undefined {
  const parsed = Date.parse(time ?? '')
  if (!time || Number.isNaN(parsed)) return undefined
  return Math.max(0, Math.round((now - parsed) / 1000))
}

export function ageText(age: number | undefined, language: InterfaceLanguage): string {
  if (age === undefined) return translateText('unknown time', language)
  if (age < 60) return translateText('{seconds}s', language, { seconds: age })
  return translateText('{minutes}m', language, { minutes: Math.max(1, Math.round(age / 60)) })
}

export function currentUploadPercent(status: Status): number {
  if (!status || batchCount(status) <= 0) return 0
  if (isBatchComplete(status)) return 100
  const total = n(status.active_upload_total_bytes)
  const ratio = total > 0 ? n(status.active_upload_received_bytes) / total : n(status.active_upload_completed_resource_count) / batchCount(status)
  return Math.min(99, Math.max(0, Math.round(ratio * 100)))
}

export function currentUploadBytesLabel(status: Status, language: InterfaceLanguage): string {
  const total = n(status?.active_upload_total_bytes)
  if (total <= 0) return translateText('Waiting for iPhone selection', language)
  return translateText('{received} / {total}', language, { received: formatBytes(n(status?.active_upload_received_bytes)), total: formatBytes(total) })
}

export function currentUploadCountLabel(status: Status, language: InterfaceLanguage): string {
  const count = batchCount(status)
  if (count <= 0) return translateText('No current batch', language)
  return translateText('{done} / {total}', language, {
    done: formatCount(n(status?.active_upload_completed_resource_count), language),
    total: formatCount(count, language),
  })
}

export function activeUploadSpeedLabel(status: Status, language: InterfaceLanguage): string {
  const live = liveBatch(status)
  if (!live) return translateText('No live transfer', language)
  if (isAwaitingConfirmation(live)) return translateText('Waiting for computer confirmation', language)
  const speed = currentSpeed(live)
  if (speed > 0) return formatSpeed(speed)
  const received = n(live.active_upload_received_bytes)
  if (n(live.active_upload_pending_resource_count) > 0 && received === 0) return translateText('Waiting for first chunk from iPhone', language)
  if (n(live.active_upload_uploading_resource_count) > 0 && received > 0) return translateText('Waiting for next chunk', language)
  if (n(live.active_upload_failed_resource_count) > 0) return translateText('No live transfer', language)
  return translateText('Calculating speed', language)
}

export function currentFileLabel(status: Status, language: InterfaceLanguage): string {
  const name = liveBatch(status)?.active_resource_name
  return name ? name : translateText('No active file', language)
}

export function currentUploadEtaLabel(status: Status, language: InterfaceLanguage): string {
  if (batchCount(status) <= 0) return translateText('No current batch', language)
  if (isBatchComplete(status)) return translateText('ETA complete', language)
  if (!status?.receiver_running) return translateText('Receiver not running', language)
  if (n(status.active_upload_failed_resource_count) > 0) return translateText('Current batch needs retry', language)
  if (isAwaitingConfirmation(status)) return translateText('Waiting for computer confirmation', language)
  const received = n(status.active_upload_received_bytes)
  const total = n(status.active_upload_total_bytes)
  const speed = currentSpeed(status)
  if (received >= total || !(speed > 0)) return translateText('ETA waiting for speed', language)
  return translateText('ETA {time}', language, { time: formatDuration((total - received) / speed, language) })
}

export function currentUploadStateLabel(status: Status, language: InterfaceLanguage): string {
  if (!status) return translateText('No backup progress', language)
  if (isBatchComplete(status)) return translateText('Current batch completed', language)
  if (!status.receiver_running) return translateText('Receiver not running', language)
  if (batchCount(status) <= 0) return translateText('Receiver ready for next backup', language)
  const awaiting = isAwaitingConfirmation(status)
  if (!awaiting && n(status.active_upload_bytes_per_second) > 0) return translateText('Receiving current batch', language)
  if (n(status.active_upload_failed_resource_count) > 0) return translateText('Current batch needs retry', language)
  if (awaiting) return translateText('Waiting for computer confirmation', language)
  if (n(status.active_upload_uploading_resource_count) > 0) return translateText('Waiting for next chunk', language)
  if (n(status.active_upload_pending_resource_count) > 0) return translateText('Waiting for iPhone to send queued items', language)
  return translateText('Preparing current batch', language)
}

export function currentUploadUpdatedLabel(status: Status, now: number, language: InterfaceLanguage): string {
  const updated = status?.active_upload_updated_at
  if (!updated) return translateText('No live update yet', language)
  return translateText('Updated {time} ago', language, { time: ageText(ageSeconds(updated, now), language) })
}

export function parallelActiveCount(status: Status): number {
  const uploading = n(status?.active_upload_uploading_resource_count)
  if (uploading > 0) return uploading
  return resources(status).filter(uploadingShort).length
}

export function parallelLabel(status: Status, language: InterfaceLanguage): string {
  const active = parallelActiveCount(status)
  return active > 0 ? translateText('{active} active', language, { active }) : translateText('No active lanes', language)
}

export type HealthClass = 'failed' | 'completed' | 'waiting' | 'live' | 'stalled'
export type TransferPhase = 'failed' | 'completed' | 'verifying' | 'retrying' | 'active' | 'waiting'

export interface TransferRow {
  id: string
  filename: string
  kind: 'video' | 'photo' | 'other'
  typeLabel: string
  status: string
  phase: TransferPhase
  phaseLabel: string
  detail: string
  size: string
  percent: number
  bytes: string
  speed: string
  age: string
  healthClass: HealthClass
  healthLabel: string
  issueDetail: string
  needsAttention: boolean
}

const videoExtensions = /\.(mov|mp4|m4v)$/i
const photoExtensions = /\.(heic|heif|jpg|jpeg|png|dng|raw)$/i

function healthClassOf(resource: ActiveResource, speed: number, age: number | undefined): HealthClass {
  if (resource.status === 'failed') return 'failed'
  if (resource.status === 'verified') return 'completed'
  if (isVerifyingStatus(resource.status)) return 'waiting'
  if (speed > 0) return 'live'
  if (n(resource.received_bytes) > 0 && age !== undefined && age >= stalledAfterSeconds) return 'stalled'
  return 'waiting'
}

const phaseLabels: Record<TransferPhase, 'Failed' | 'Completed' | 'Verifying' | 'Retrying' | 'Uploading' | 'Queued'> = {
  failed: 'Failed',
  completed: 'Completed',
  verifying: 'Verifying',
  retrying: 'Retrying',
  active: 'Uploading',
  waiting: 'Queued',
}

function phaseOf(resource: ActiveResource, health: HealthClass): TransferPhase {
  if (health === 'failed') return 'failed'
  if (resource.status === 'verified') return 'completed'
  if (isVerifyingStatus(resource.status)) return 'verifying'
  if (health === 'stalled') return 'retrying'
  if (uploadingShort(resource)) return 'active'
  return 'waiting'
}

function healthLabelOf(resource: ActiveResource, speed: number, age: number | undefined, language: InterfaceLanguage): string {
  const received = n(resource.received_bytes)
  const aged = age !== undefined && age >= stalledAfterSeconds
  if (resource.status === 'failed') return translateText('Needs retry from iPhone', language)
  if (resource.status === 'verified') return translateText('Verified', language)
  if (isVerifyingStatus(resource.status)) return translateText('Verifying', language)
  if (resource.status === 'uploading' && received >= n(resource.size) && !aged) return translateText('Waiting for computer confirmation', language)
  if (speed > 0) return translateText('Receiving now', language)
  if (resource.status === 'pending' && received === 0) return translateText('Waiting for iPhone', language)
  if (received > 0 && aged) return translateText('No new bytes for {time}', language, { time: ageText(age, language) })
  if (received > 0) return translateText('Waiting for next chunk', language)
  return translateText('Waiting', language)
}

function percentOfResource(resource: ActiveResource): number {
  const size = n(resource.size)
  const verified = resource.status === 'verified'
  if (size <= 0) return verified ? 100 : 0
  const percent = Math.min(100, Math.max(0, Math.round((n(resource.received_bytes) / size) * 100)))
  return verified ? percent : Math.min(99, percent)
}

function kindOf(name: string, mediaType: string): TransferRow['kind'] {
  if (videoExtensions.test(name) || mediaType.includes('video')) return 'video'
  if (photoExtensions.test(name) || mediaType.includes('photo')) return 'photo'
  return 'other'
}

function typeLabelOf(name: string, mediaType: string, language: InterfaceLanguage): string {
  const both = `${mediaType} ${name}`.toLowerCase()
  if (both.includes('video') || videoExtensions.test(name)) return translateText('Video', language)
  if (both.includes('photo') || both.includes('image') || photoExtensions.test(name)) return translateText('Photo', language)
  return translateText('Backup file', language)
}

export function transferRow(resource: ActiveResource, now: number, language: InterfaceLanguage): TransferRow {
  const speed = n(resource.bytes_per_second)
  const age = ageSeconds(resource.updated_at, now)
  const name = resource.filename ?? ''
  const mediaType = (resource.media_type ?? '').toLowerCase()
  const healthClass = healthClassOf(resource, speed, age)
  const phase = phaseOf(resource, healthClass)
  const healthLabel = healthLabelOf(resource, speed, age, language)
  const needsAttention = resource.status !== 'verified' && healthClass !== 'completed' && (resource.status === 'failed' || healthClass === 'stalled')
  const ageLabel = ageText(age, language)
  return {
    id: resource.resource_id,
    filename: name,
    kind: kindOf(name, mediaType),
    typeLabel: typeLabelOf(name, mediaType, language),
    status: resource.status,
    phase,
    phaseLabel: translateText(phaseLabels[phase], language),
    detail: translateText('Updated {time} ago', language, { time: ageLabel }),
    size: formatBytes(n(resource.size)),
    percent: percentOfResource(resource),
    bytes: translateText('{received} / {total}', language, { received: formatBytes(n(resource.received_bytes)), total: formatBytes(n(resource.size)) }),
    speed: formatSpeed(speed),
    age: ageLabel,
    healthClass,
    healthLabel,
    issueDetail: needsAttention ? healthLabel : '',
    needsAttention,
  }
}

export const transferRows = (status: Status, now: number, language: InterfaceLanguage) =>
  resources(status).map((resource) => transferRow(resource, now, language))

export function needsRecovery(status: Status, rows: readonly TransferRow[]): boolean {
  if (!status) return false
  return n(status.failed_resource_count) > 0 || n(status.pending_resource_count) > 0 || rows.some((row) => row.needsAttention)
}

export function recoveryTitle(status: Status, language: InterfaceLanguage): string {
  if (n(status?.failed_resource_count) > 0) return translateText('Resume failed items from iPhone', language)
  if (n(status?.pending_resource_count) > 0) return translateText('Continue pending backup from iPhone', language)
  return translateText('Check stalled transfer from iPhone', language)
}

export function recoveryDetail(status: Status, rows: readonly TransferRow[], language: InterfaceLanguage): string {
  const failed = n(status?.failed_resource_count)
  if (failed > 0) {
    return translateText(
      'The desktop kept the confirmed byte offsets. Open Corvanta on iPhone and tap Resume to retry {count} failed item(s).',
      language,
      { count: failed },
    )
  }
  const pending = n(status?.pending_resource_count)
  if (pending > 0) {
    return translateText(
      'The receiver is waiting for iPhone to continue {count} queued item(s). Keep this backup space open and resume on iPhone.',
      language,
      { count: pending },
    )
  }
  const stalled = rows.filter((row) => row.healthClass === 'stalled').length
  if (stalled > 0) {
    return translateText(
      '{count} item(s) stopped receiving new bytes. Check Wi-Fi, keep the desktop awake, then resume on iPhone if needed.',
      language,
      { count: stalled },
    )
  }
  return translateText('The receiver is ready. iPhone controls upload retry because the original media files stay on iOS.', language)
}

// The queue filter's choices and whether a row belongs to each.
export type QueueFilter = 'all' | 'uploading' | 'verifying' | 'failed' | 'completed'
export const queueFilters: readonly QueueFilter[] = ['all', 'uploading', 'verifying', 'failed', 'completed']

export function rowInFilter(row: TransferRow, filter: QueueFilter): boolean {
  switch (filter) {
    case 'all':
      return true
    case 'uploading':
      return row.phase === 'active' || row.phase === 'retrying'
    case 'verifying':
      return row.phase === 'verifying'
    case 'failed':
      return row.needsAttention
    case 'completed':
      return row.status === 'verified'
  }
}

// What the sidebar row says of a space's receiver and device.
export function sidebarReceiverLabel(status: Status, family: string, language: InterfaceLanguage): string {
  if (isReceiving(status)) return translateText('Receiving', language)
  if (n(status?.audit_failed_resource_count) > 0) return translateText('Needs attention', language)
  if (status?.device_connected) {
    return family ? translateText('{device} connected', language, { device: family }) : translateText('Device connected', language)
  }
  if (status?.receiver_running) return translateText('Waiting for device', language)
  return translateText('Disconnected', language)
}
