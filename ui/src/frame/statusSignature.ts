// The text that tells whether a reply of the status poll changed anything the
// interface shows. Fields that are read but left out (the volume's unmount flag,
// device names, the port) show with the next change that is in it.
import type { ActiveResource, BackupSpaceLocalStatus } from '../types'

const flag = (value: unknown) => (value === true ? '1' : '0')
const text = (value: unknown) => (value === null || value === undefined ? '' : String(value))
const count = (value: unknown) => (value === null || value === undefined ? '0' : String(value))
const rate = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? String(Math.round(value)) : '')

function resourceText(resource: ActiveResource): string {
  return [
    text(resource.resource_id),
    text(resource.status),
    text(resource.received_bytes),
    text(resource.size),
    rate(resource.bytes_per_second ?? 0),
    text(resource.updated_at),
  ].join(':')
}

function statusText(status: BackupSpaceLocalStatus): string {
  return [
    text(status.id),
    flag(status.path_exists),
    flag(status.path_is_directory),
    flag(status.backup_volume_mismatch),
    flag(status.receiver_running),
    text(status.receiver_uptime_seconds),
    text(status.device_id),
    flag(status.device_connected),
    text(status.device_last_seen_at),
    text(status.resource_count),
    text(status.verified_resource_count),
    text(status.verified_bytes),
    text(status.backup_volume_available_bytes),
    text(status.pending_resource_count),
    text(status.uploading_resource_count),
    text(status.failed_resource_count),
    count(status.audit_failed_resource_count),
    text(status.received_bytes),
    text(status.total_bytes),
    rate(status.active_resource_bytes_per_second),
    text(status.active_resource_updated_at),
    text(status.active_upload_id),
    text(status.active_upload_resource_count),
    text(status.active_upload_completed_resource_count),
    text(status.active_upload_pending_resource_count),
    text(status.active_upload_uploading_resource_count),
    text(status.active_upload_failed_resource_count),
    count(status.active_upload_audit_failed_resource_count),
    text(status.active_upload_received_bytes),
    text(status.active_upload_total_bytes),
    rate(status.active_upload_bytes_per_second),
    text(status.active_upload_updated_at),
    text(status.latest_upload_at),
    (Array.isArray(status.receiver_log_lines) ? status.receiver_log_lines : []).join('\n'),
    (Array.isArray(status.active_resources) ? status.active_resources : []).map(resourceText).join(','),
  ].join('|')
}

export const statusSignature = (statuses: readonly BackupSpaceLocalStatus[]) => statuses.map(statusText).join(';')
