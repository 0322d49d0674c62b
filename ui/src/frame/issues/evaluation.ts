// The evaluation of the selected space's status: which issues it raises and which
// it resolves. Every presentation here is unforced.
import type { BackupSpace, BackupSpaceLocalStatus } from '../../types'
import type { IssueKind } from '../errors'
import { isStalled, lowDiskReserve, remainingBytes, type IssueFacts } from './issue'

export const disconnectedAfterMs = 90000
const lowDiskShare = 0.03
const lowDiskFloor = 5368709120

export interface EvaluationTarget {
  present: (kind: IssueKind, facts: IssueFacts) => void
  resolve: (kind: IssueKind, spaceID?: string) => void
}

export function normalizedPath(path: string): string {
  return path.trim().replace(/[/\\]+$/, '').toLowerCase()
}

// A receiver log line that tells of a failed verification: a digest word followed
// later by a failure word, or the reverse.
const verificationFailure =
  /(sha-?256|checksum|verification|hash).*(fail|mismatch|invalid)|(fail|mismatch).*(sha-?256|checksum|verification|hash)/

export function isVerificationFailureLine(line: string): boolean {
  return verificationFailure.test(line.toLowerCase())
}

export function evaluateSpace(
  space: BackupSpace,
  status: BackupSpaceLocalStatus,
  now: number,
  target: EvaluationTarget,
): void {
  const { present, resolve } = target
  const id = space.id
  const pathDetail = normalizedPath(space.path)
  if (status.receiver_running) {
    resolve('receiver-start', id)
    resolve('receiver-port', id)
  }
  if (status.backup_volume_mismatch || status.backup_volume_unmounted) {
    const kind = status.backup_volume_unmounted ? 'backup-volume-unmounted' : 'backup-volume-mismatch'
    for (const other of [kind === 'backup-volume-unmounted' ? 'backup-volume-mismatch' : 'backup-volume-unmounted', 'receiver-start', 'receiver-port', 'missing-folder', 'low-disk'] as const) {
      resolve(other, id)
    }
    present(kind, { space, fingerprintDetail: pathDetail })
    return
  }
  resolve('backup-volume-unmounted', id)
  resolve('backup-volume-mismatch', id)
  if (!status.path_exists || !status.path_is_directory) {
    resolve('low-disk', id)
    present('missing-folder', { space, fingerprintDetail: pathDetail })
    return
  }
  resolve('missing-folder', id)

  const remaining = remainingBytes(status)
  const openFailures = status.active_upload_failed_resource_count - status.active_upload_audit_failed_resource_count
  const batchOpen = status.active_upload_resource_count > 0 && (remaining > 0 || openFailures > 0)
  const available = status.backup_volume_available_bytes
  const capacity = status.backup_volume_capacity_bytes ?? 0
  const lowDisk =
    typeof available === 'number' &&
    ((batchOpen && remaining + lowDiskReserve > available) ||
      (capacity > 0 && available / capacity < lowDiskShare && available < lowDiskFloor))
  if (lowDisk) present('low-disk', { space })
  else resolve('low-disk', id)

  const logLines = status.receiver_log_lines ?? []
  const logFailure = openFailures > 0 && logLines.some(isVerificationFailureLine)
  const auditCount = status.audit_failed_resource_count
  if (auditCount > 0 || logFailure) {
    present('verification-failed', {
      space,
      failureCount: auditCount > 0 ? auditCount : openFailures,
      backupCopyAuditFailed: auditCount > 0,
      detail: auditCount > 0 ? undefined : logLines.at(-1),
      fingerprintDetail: auditCount > 0 ? 'audit' : (status.active_upload_id ?? 'verification'),
    })
  } else {
    resolve('verification-failed', id)
  }

  const stalled = status.active_resources.filter((resource) => isStalled(resource, now))
  const quietFailures =
    openFailures > 0 && status.active_upload_uploading_resource_count <= 0 && !((status.active_upload_bytes_per_second ?? 0) > 0) && !logFailure
  if (batchOpen && (stalled.length > 0 || quietFailures)) {
    present('transfer-stalled', {
      space,
      failureCount: openFailures,
      detail: stalled[0]?.filename ?? logLines.at(-1) ?? '',
      fingerprintDetail: status.active_upload_id ?? stalled[0]?.resource_id ?? 'transfer',
    })
  } else {
    resolve('transfer-stalled', id)
  }

  const batchWork = batchOpen || status.active_upload_pending_resource_count > 0 || status.active_upload_uploading_resource_count > 0
  const lastSeen = Date.parse(status.device_last_seen_at ?? '')
  if (
    (status.device_id ?? '') !== '' &&
    batchWork &&
    !((status.active_upload_bytes_per_second ?? 0) > 0) &&
    Number.isFinite(lastSeen) &&
    now - lastSeen >= disconnectedAfterMs
  ) {
    present('device-disconnected', { space, fingerprintDetail: status.active_upload_id ?? status.device_id ?? 'device' })
  } else {
    resolve('device-disconnected', id)
  }
  resolve('pairing-expired', id)
}
