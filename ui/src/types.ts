// Records the desktop side sends and takes, with their JSON keys as stored.

export interface BackupSpace {
  id: string
  name: string
  path: string
  created_at: string
  updated_at: string
}

export type ArchiveRule = 'yyyy-mm' | 'yyyy' | 'flat'

export interface DesktopSettings {
  backup_root: string
  backup_root_confirmed: boolean
  backup_spaces: BackupSpace[]
  launch_at_login: boolean
  launch_at_login_configured: boolean
  start_receiver_on_open: boolean
  keep_receiver_available_from_tray: boolean
  warn_before_sleep_interrupts: boolean
  show_platform_permission_hints: boolean
  transfer_parallelism: number
  retry_policy: string
  bandwidth_policy: string
  archive_rule: ArchiveRule
  hide_corvanta_metadata: boolean
  diagnostics_retention_days: number
}

export interface ActiveResource {
  resource_id: string
  upload_id: string
  filename: string
  media_type: string
  status: string
  received_bytes: number
  size: number
  bytes_per_second?: number | null
  updated_at: string
}

// What the interface reads of the phone's reported device object.
export interface ReportedDeviceInfo {
  display_name?: string | null
  user_assigned_name?: string | null
  device_kind?: string | null
  model?: string | null
  localized_model?: string | null
  model_identifier?: string | null
  system_name?: string | null
  system_version?: string | null
  storage_capacity_bytes?: number | null
  storage_available_bytes?: number | null
}

export interface BackupSpaceLocalStatus {
  id: string
  name: string
  path: string
  path_exists: boolean
  path_is_directory: boolean
  backup_volume_mismatch: boolean
  backup_volume_unmounted: boolean
  device_count: number
  device_connected: boolean
  device_id: string | null
  device_name: string | null
  device_info: ReportedDeviceInfo | null
  device_model: string | null
  device_model_identifier: string | null
  device_system_label: string | null
  device_folder_name: string | null
  device_last_seen_at: string | null
  resource_count: number
  verified_resource_count: number
  verified_bytes: number
  backup_volume_capacity_bytes: number | null
  backup_volume_available_bytes: number | null
  pending_resource_count: number
  uploading_resource_count: number
  failed_resource_count: number
  audit_failed_resource_count: number
  received_bytes: number
  total_bytes: number
  active_resource_name: string | null
  active_resource_received_bytes: number
  active_resource_total_bytes: number
  active_resource_bytes_per_second: number | null
  active_resource_started_at: string | null
  active_resource_updated_at: string | null
  active_resources: ActiveResource[]
  active_upload_id: string | null
  active_upload_started_at: string | null
  active_upload_updated_at: string | null
  active_upload_resource_count: number
  active_upload_completed_resource_count: number
  active_upload_pending_resource_count: number
  active_upload_uploading_resource_count: number
  active_upload_failed_resource_count: number
  active_upload_audit_failed_resource_count: number
  active_upload_received_bytes: number
  active_upload_total_bytes: number
  active_upload_bytes_per_second: number | null
  latest_upload_at: string | null
  receiver_url: string | null
  receiver_port: number | null
  receiver_uptime_seconds: number
  receiver_running: boolean
  receiver_log_path: string
  receiver_log_lines: string[]
}

// Of a running receiver's status, what the interface reads.
export interface ReceiverStartReply {
  receiver_url: string
  port: number
}
