import { describe, expect, it } from 'vitest'
import type { BackupSpaceLocalStatus } from '../../types'
import * as labels from '../labels'
import { navigationItems, presentationState } from '../navigation'

// A status of a space whose receiver runs and that has no phone yet.
export function statusOf(fields: Partial<BackupSpaceLocalStatus> = {}): BackupSpaceLocalStatus {
  return {
    id: 'space-1', name: 'Family', path: '/srv/family', path_exists: true, path_is_directory: true,
    backup_volume_mismatch: false, backup_volume_unmounted: false, device_count: 0, device_connected: false,
    device_id: null, device_name: null, device_info: null, device_model: null, device_model_identifier: null,
    device_system_label: null, device_folder_name: null, device_last_seen_at: null, resource_count: 0,
    verified_resource_count: 0, verified_bytes: 0, backup_volume_capacity_bytes: null,
    backup_volume_available_bytes: null, pending_resource_count: 0, uploading_resource_count: 0,
    failed_resource_count: 0, audit_failed_resource_count: 0, received_bytes: 0, total_bytes: 0,
    active_resource_name: null, active_resource_received_bytes: 0, active_resource_total_bytes: 0,
    active_resource_bytes_per_second: null, active_resource_started_at: null, active_resource_updated_at: null,
    active_resources: [], active_upload_id: null, active_upload_started_at: null, active_upload_updated_at: null,
    active_upload_resource_count: 0, active_upload_completed_resource_count: 0, active_upload_pending_resource_count: 0,
    active_upload_uploading_resource_count: 0, active_upload_failed_resource_count: 0,
    active_upload_audit_failed_resource_count: 0, active_upload_received_bytes: 0, active_upload_total_bytes: 0,
    active_upload_bytes_per_second: null, latest_upload_at: null, receiver_url: 'https://192.168.1.4:8765',
    receiver_port: 8765, receiver_uptime_seconds: 1, receiver_running: true, receiver_log_path: '', receiver_log_lines: [],
    ...fields,
  }
}

describe('presentationState', () => {
  it.each<[string, number, boolean, BackupSpaceLocalStatus | undefined]>([
    ['no-backup-spaces', 0, false, undefined],
    ['space-not-selected', 2, false, undefined],
    ['loading-space', 1, true, undefined],
    ['receiver-unavailable', 1, true, statusOf({ receiver_running: false, device_connected: true })],
    ['needs-recovery', 1, true, statusOf({ device_connected: true, failed_resource_count: 1, active_upload_uploading_resource_count: 2 })],
    ['needs-recovery', 1, true, statusOf({ device_connected: true, active_upload_failed_resource_count: 1 })],
    ['transferring', 1, true, statusOf({ device_connected: true, active_upload_uploading_resource_count: 1 })],
    ['transferring', 1, true, statusOf({ device_connected: true, uploading_resource_count: 3 })],
    ['connected', 1, true, statusOf({ device_connected: true, device_count: 1 })],
    ['paired-offline', 1, true, statusOf({ device_count: 1 })],
    ['paired-offline', 1, true, statusOf({ device_id: ' phone-1 ' })],
    ['waiting-for-device', 1, true, statusOf({ device_id: '  ' })],
  ])('%s', (expected, count, selected, status) => expect(presentationState(count, selected, status)).toBe(expected))
})

describe('navigation items', () => {
  it.each<[string, boolean, BackupSpaceLocalStatus | undefined, string[]]>([
    ['no space', false, undefined, ['overview', 'settings']],
    ['a space without status', true, undefined, ['overview', 'settings']],
    ['an unpaired space', true, statusOf(), ['overview', 'settings']],
    ['an unpaired space with verified files', true, statusOf({ verified_resource_count: 4 }), ['overview', 'photos', 'settings']],
    ['a paired space', true, statusOf({ device_count: 1 }), ['overview', 'progress', 'photos', 'freeSpace', 'logs', 'settings']],
  ])('%s', (_, selected, status, expected) => expect(navigationItems(selected, status).map((item) => item.id)).toEqual(expected))
})

describe('device and receiver labels', () => {
  const phone = statusOf({
    device_count: 2,
    device_info: { model: ' ', localized_model: 'iPhone', system_name: 'iOS', system_version: '18.2', device_kind: 'iPadOS-ish' },
    device_model: 'iPhone 15',
    device_model_identifier: 'iPhone16,1',
    device_last_seen_at: '2026-03-04T15:07:00Z',
  })
  it.each<[string, () => string, string]>([
    ['device label by count', () => labels.spaceDeviceLabel(phone, 'en'), '2 trusted devices'],
    ['device label by name', () => labels.spaceDeviceLabel(statusOf({ device_name: ' Ana ' }), 'en'), 'Ana'],
    ['device label without one', () => labels.spaceDeviceLabel(statusOf(), 'zh-Hant'), '沒有受信任的 iOS 裝置'],
    ['model falls back to the status model before localized_model', () => labels.spaceDeviceModel(phone, 'en'), 'iPhone 15'],
    ['model not reported', () => labels.spaceDeviceModel(undefined, 'en'), 'Model not reported'],
    ['system', () => labels.spaceDeviceSystem(phone, 'en'), 'iOS 18.2'],
    ['system from the status', () => labels.spaceDeviceSystem(statusOf({ device_system_label: 'iOS 17' }), 'en'), 'iOS 17'],
    // "iPadOS-ish" is an iPad followed by a letter: no family; the next field says iPhone.
    ['family', () => labels.spaceDeviceFamily(phone), 'iPhone'],
    ['family of an iPad', () => labels.spaceDeviceFamily(statusOf({ device_model: 'ipad Pro' })), 'iPad'],
    ['no family', () => labels.spaceDeviceFamily(statusOf({ device_model: 'Pixel' })), ''],
    ['identifier', () => labels.spaceDeviceIdentifier(statusOf(), 'en'), 'Identifier not reported'],
    ['activity', () => labels.spaceDeviceActivity(phone, 'en'), 'Last seen: Mar 4, 03:07 PM'],
    ['activity of a paired space', () => labels.spaceDeviceActivity(statusOf({ device_count: 1 }), 'en'), 'Auto reconnect ready'],
    ['activity of an unpaired space', () => labels.spaceDeviceActivity(statusOf(), 'en'), 'Tap to pair'],
    ['connection title', () => labels.spaceConnectionTitle(phone, 'zh-Hans'), '受信任的 iOS 设备'],
    ['receiver on a port', () => labels.spaceReceiverLabel(phone, 'en'), 'Listening on port 8765'],
    ['receiver without a port', () => labels.spaceReceiverLabel(statusOf({ receiver_port: null }), 'en'), 'Listening'],
    ['receiver starting', () => labels.spaceReceiverLabel(statusOf({ receiver_running: false, device_count: 1 }), 'en'), 'Receiver starting'],
    ['receiver paused', () => labels.spaceReceiverLabel(statusOf({ receiver_running: false }), 'en'), 'Paused'],
    ['short identifier', () => labels.identifierStoredLabel(' abcdefgh ', 'en'), 'Identifier stored: id:8'],
    ['long identifier', () => labels.identifierStoredLabel('abcdefghi', 'en'), 'Identifier stored: abcd...fghi'],
    ['no identifier', () => labels.identifierStoredLabel(' ', 'en'), 'Identifier not available'],
    ['desktop session', () => labels.pairedDeviceKindLabel(' desktop-ui ', 'iPhone', 'en'), 'Desktop session'],
    ['paired iPad', () => labels.pairedDeviceKindLabel('x', "Ana's IPAD", 'en'), 'Paired iPad'],
    ['paired device', () => labels.pairedDeviceKindLabel('x', 'Pixel', 'en'), 'Paired device'],
    ['device line of a name ending with its model', () => labels.deviceDetailLabel('Test iPhone', 'iPhone', 'iOS 17.4'), 'iOS 17.4'],
    ['device line of a name that is its model', () => labels.deviceDetailLabel('iPad', 'ipad', 'iPadOS 18'), 'iPadOS 18'],
    ['device line of another name', () => labels.deviceDetailLabel("Ana's phone", 'iPhone', 'iOS 17.4'), 'iPhone · iOS 17.4'],
    ['device line of a name holding the model inside a word', () => labels.deviceDetailLabel('MyiPhone', 'iPhone', ''), 'iPhone'],
  ])('%s', (_, label, expected) => expect(label()).toBe(expected))
})
