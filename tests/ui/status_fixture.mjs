// A space's local status with a paired phone and a running receiver, for the views
// that need one until the status command exists.
export function pairedStatus(id, name, path) {
  const counts = Object.fromEntries(
    [
      'resource_count', 'verified_resource_count', 'verified_bytes', 'pending_resource_count', 'uploading_resource_count',
      'failed_resource_count', 'audit_failed_resource_count', 'received_bytes', 'total_bytes',
      'active_resource_received_bytes', 'active_resource_total_bytes', 'active_upload_resource_count',
      'active_upload_completed_resource_count', 'active_upload_pending_resource_count',
      'active_upload_uploading_resource_count', 'active_upload_failed_resource_count',
      'active_upload_audit_failed_resource_count', 'active_upload_received_bytes', 'active_upload_total_bytes',
      'receiver_uptime_seconds',
    ].map((key) => [key, 0]),
  )
  return {
    ...counts, id, name, path, path_exists: true, path_is_directory: true, backup_volume_mismatch: false,
    backup_volume_unmounted: false, device_count: 1, device_connected: false, device_id: 'phone-1',
    device_name: 'iPhone', device_info: null, device_model: 'iPhone 15', device_model_identifier: 'iPhone16,1',
    device_system_label: 'iOS 18.2', device_folder_name: 'iPhone', device_last_seen_at: null,
    backup_volume_capacity_bytes: null, backup_volume_available_bytes: null, active_resource_name: null,
    active_resource_bytes_per_second: null, active_resource_started_at: null, active_resource_updated_at: null,
    active_resources: [], active_upload_id: null, active_upload_started_at: null, active_upload_updated_at: null,
    active_upload_bytes_per_second: null, latest_upload_at: null, receiver_url: 'https://127.0.0.1:8765',
    receiver_port: 8765, receiver_running: true, receiver_log_path: '', receiver_log_lines: [],
  }
}
