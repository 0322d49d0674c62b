// The progress rules over statuses shaped like the desktop side's replies.
import { describe, expect, it } from 'vitest'
import type { ActiveResource, BackupSpaceLocalStatus } from '../../types'
import * as progress from '../progress'
import { statusOf } from './navigation.test'

const MiB = 1024 * 1024
const now = Date.parse('2026-05-01T12:00:00Z')
const ago = (seconds: number) => new Date(now - seconds * 1000).toISOString()

function resource(fields: Partial<ActiveResource> = {}): ActiveResource {
  return {
    resource_id: 'r1', upload_id: 'u1', filename: 'IMG_0001.HEIC', media_type: 'photo', status: 'uploading',
    received_bytes: 0, size: 0, bytes_per_second: 0, updated_at: ago(1), ...fields,
  }
}

const batch = (fields: Partial<BackupSpaceLocalStatus> = {}) =>
  statusOf({ device_connected: true, device_count: 1, active_upload_id: 'u1', ...fields })

describe('current batch percentage', () => {
  it.each<[string, BackupSpaceLocalStatus | undefined, number]>([
    ['no status', undefined, 0],
    ['no batch', batch({ active_upload_resource_count: 0 }), 0],
    ['10 items, no byte total, 4 completed', batch({ active_upload_resource_count: 10, active_upload_completed_resource_count: 4 }), 40],
    ['all bytes, batch not complete', batch({ active_upload_resource_count: 3, active_upload_completed_resource_count: 2, active_upload_received_bytes: 500, active_upload_total_bytes: 500 }), 99],
    ['complete batch', batch({ active_upload_resource_count: 3, active_upload_completed_resource_count: 3, active_upload_received_bytes: 10, active_upload_total_bytes: 500 }), 100],
    ['bytes decide over counts', batch({ active_upload_resource_count: 2, active_upload_completed_resource_count: 1, active_upload_received_bytes: 1, active_upload_total_bytes: 4 }), 25],
  ])('%s', (_, status, expected) => expect(progress.currentUploadPercent(status)).toBe(expected))
})

describe('labels whose order of rules decides', () => {
  const live = { receiver_running: true, active_upload_resource_count: 2, active_upload_total_bytes: 10 * MiB }
  it.each<[string, (s: BackupSpaceLocalStatus) => string, Partial<BackupSpaceLocalStatus>, string]>([
    // awaiting confirmation comes before the speed
    ['speed: awaiting', (s) => progress.activeUploadSpeedLabel(s, 'en'), { ...live, active_upload_uploading_resource_count: 1, active_upload_received_bytes: 10 * MiB, active_upload_bytes_per_second: 5 * MiB }, 'Waiting for computer confirmation'],
    ['speed: batch rate', (s) => progress.activeUploadSpeedLabel(s, 'en'), { ...live, active_upload_uploading_resource_count: 1, active_upload_received_bytes: MiB, active_upload_bytes_per_second: 5 * MiB }, '5.0 M/s'],
    ['speed: resource rate as fallback', (s) => progress.activeUploadSpeedLabel(s, 'en'), { ...live, active_upload_uploading_resource_count: 1, active_upload_received_bytes: MiB, active_resource_bytes_per_second: 2 * MiB }, '2.0 M/s'],
    ['speed: first chunk', (s) => progress.activeUploadSpeedLabel(s, 'en'), { ...live, active_upload_pending_resource_count: 2 }, 'Waiting for first chunk from iPhone'],
    ['speed: next chunk', (s) => progress.activeUploadSpeedLabel(s, 'en'), { ...live, active_upload_uploading_resource_count: 1, active_upload_pending_resource_count: 1, active_upload_received_bytes: MiB }, 'Waiting for next chunk'],
    ['speed: no live batch when stopped', (s) => progress.activeUploadSpeedLabel(s, 'en'), { ...live, receiver_running: false }, 'No live transfer'],
    ['eta: time left', (s) => progress.currentUploadEtaLabel(s, 'en'), { ...live, active_upload_uploading_resource_count: 1, active_upload_received_bytes: 4 * MiB, active_upload_bytes_per_second: 2 * MiB }, 'ETA 3s'],
    ['eta: failed before awaiting', (s) => progress.currentUploadEtaLabel(s, 'en'), { ...live, active_upload_failed_resource_count: 1, active_upload_uploading_resource_count: 1, active_upload_received_bytes: 10 * MiB }, 'Current batch needs retry'],
    ['eta: no speed', (s) => progress.currentUploadEtaLabel(s, 'en'), { ...live, active_upload_uploading_resource_count: 1, active_upload_pending_resource_count: 1, active_upload_received_bytes: MiB }, 'ETA waiting for speed'],
    ['eta: complete', (s) => progress.currentUploadEtaLabel(s, 'en'), { ...live, active_upload_completed_resource_count: 2 }, 'ETA complete'],
    ['state: failed before waiting', (s) => progress.currentUploadStateLabel(s, 'en'), { ...live, active_upload_failed_resource_count: 1, active_upload_uploading_resource_count: 1, active_upload_received_bytes: 10 * MiB }, 'Current batch needs retry'],
    ['state: receiving', (s) => progress.currentUploadStateLabel(s, 'en'), { ...live, active_upload_uploading_resource_count: 1, active_upload_received_bytes: MiB, active_upload_bytes_per_second: MiB }, 'Receiving current batch'],
    ['state: awaiting', (s) => progress.currentUploadStateLabel(s, 'en'), { ...live, active_upload_uploading_resource_count: 1, active_upload_received_bytes: 10 * MiB, active_upload_bytes_per_second: MiB }, 'Waiting for computer confirmation'],
    ['state: queued items', (s) => progress.currentUploadStateLabel(s, 'en'), { ...live, active_upload_pending_resource_count: 2 }, 'Waiting for iPhone to send queued items'],
    ['state: complete before stopped', (s) => progress.currentUploadStateLabel(s, 'en'), { ...live, receiver_running: false, active_upload_completed_resource_count: 2 }, 'Current batch completed'],
    ['state: ready', (s) => progress.currentUploadStateLabel(s, 'en'), { receiver_running: true }, 'Receiver ready for next backup'],
    ['bytes', (s) => progress.currentUploadBytesLabel(s, 'en'), { ...live, active_upload_received_bytes: 1536 }, '1.5 KB / 10 MB'],
    ['bytes: nothing chosen', (s) => progress.currentUploadBytesLabel(s, 'en'), {}, 'Waiting for iPhone selection'],
    ['count', (s) => progress.currentUploadCountLabel(s, 'en'), { active_upload_resource_count: 12345, active_upload_completed_resource_count: 2 }, '2 / 12,345'],
    ['updated', (s) => progress.currentUploadUpdatedLabel(s, now, 'en'), { active_upload_updated_at: ago(125) }, 'Updated 2m ago'],
    ['updated: none', (s) => progress.currentUploadUpdatedLabel(s, now, 'en'), {}, 'No live update yet'],
  ])('%s', (_, label, fields, expected) => expect(label(batch(fields))).toBe(expected))

  it('speaks Chinese with the same rules', () => {
    expect(progress.currentUploadStateLabel(batch({ receiver_running: true }), 'zh-Hans')).not.toBe('Receiver ready for next backup')
  })
})

describe('the receiving rule', () => {
  it.each<[string, Partial<BackupSpaceLocalStatus>, boolean]>([
    ['not connected', { device_connected: false, uploading_resource_count: 3 }, false],
    ['open items of the batch', { active_upload_resource_count: 3, active_upload_completed_resource_count: 1 }, true],
    ['batch done, audit failures do not count as open', { active_upload_resource_count: 3, active_upload_completed_resource_count: 2, active_upload_audit_failed_resource_count: 1, active_upload_failed_resource_count: 1 }, false],
    ['batch done', { active_upload_resource_count: 3, active_upload_completed_resource_count: 3 }, false],
    ['without a batch: uploading', { active_upload_id: null, uploading_resource_count: 1 }, true],
    ['without a batch: pending needs a named file', { active_upload_id: null, pending_resource_count: 1 }, false],
    ['without a batch: pending with a file', { active_upload_id: null, pending_resource_count: 1, active_resource_name: 'a.mov' }, true],
  ])('%s', (_, fields, expected) => expect(progress.isReceiving(batch(fields))).toBe(expected))
})

describe('transfer rows', () => {
  it('a row with 5 MiB of 10 MiB, no speed and 25 s without news is stalled and brings the recovery strip', () => {
    const status = batch({ receiver_running: true, active_upload_resource_count: 1, active_resources: [resource({ received_bytes: 5 * MiB, size: 10 * MiB, updated_at: ago(25) })] })
    const rows = progress.transferRows(status, now, 'en')
    expect(rows[0]).toMatchObject({ healthClass: 'stalled', phase: 'retrying', phaseLabel: 'Retrying', healthLabel: 'No new bytes for 25s', issueDetail: 'No new bytes for 25s', percent: 50, bytes: '5.0 MB / 10 MB' })
    expect(progress.rowInFilter(rows[0]!, 'uploading')).toBe(true)
    expect(progress.rowInFilter(rows[0]!, 'failed')).toBe(true)
    expect(progress.needsRecovery(status, rows)).toBe(true)
    expect(progress.recoveryTitle(status, 'en')).toBe('Check stalled transfer from iPhone')
    expect(progress.recoveryDetail(status, rows, 'en')).toBe('1 item stopped receiving new bytes. Check Wi-Fi, keep the desktop awake, then resume on iPhone if needed.')
  })

  it.each<[string, Partial<ActiveResource>, Partial<progress.TransferRow>]>([
    ['verified of size 0', { status: 'verified', size: 0 }, { percent: 100, phase: 'completed', healthClass: 'completed', healthLabel: 'Verified' }],
    ['not verified of size 0', { status: 'pending', size: 0 }, { percent: 0, phase: 'waiting', healthLabel: 'Waiting for iPhone' }],
    ['all bytes, not verified', { received_bytes: 10, size: 10 }, { percent: 99, phase: 'waiting', healthLabel: 'Waiting for computer confirmation' }],
    ['live', { received_bytes: 1, size: 10, bytes_per_second: 3 * MiB }, { healthClass: 'live', phase: 'active', healthLabel: 'Receiving now', speed: '3.0 M/s' }],
    ['verifying', { status: 'committing', received_bytes: 10, size: 10 }, { phase: 'verifying', healthClass: 'waiting', healthLabel: 'Verifying' }],
    ['failed', { status: 'failed', received_bytes: 3, size: 10 }, { phase: 'failed', healthLabel: 'Needs retry from iPhone', issueDetail: 'Needs retry from iPhone' }],
    ['a video by its name', { filename: 'clip.MOV', media_type: 'unknown' }, { kind: 'video', typeLabel: 'Video' }],
    ['an image by its media type', { filename: 'x', media_type: 'image/png' }, { kind: 'other', typeLabel: 'Photo' }],
    ['no time', { updated_at: '' }, { age: 'unknown time', detail: 'Updated unknown time ago' }],
  ])('%s', (_, fields, expected) => expect(progress.transferRow(resource(fields), now, 'en')).toMatchObject(expected))

  it('counts parallel lanes from the rows when the batch has none uploading', () => {
    const status = batch({ active_resources: [resource({ received_bytes: 1, size: 5 }), resource({ received_bytes: 5, size: 5 }), resource({ received_bytes: 0, size: 5 })] })
    expect(progress.parallelActiveCount(status)).toBe(2)
    expect(progress.parallelLabel(batch({}), 'en')).toBe('No active lanes')
  })

  it('plurals of the recovery detail follow the count', () => {
    expect(progress.recoveryDetail(batch({ failed_resource_count: 2 }), [], 'en')).toContain('retry 2 failed items.')
    expect(progress.recoveryDetail(batch({ pending_resource_count: 1 }), [], 'en')).toContain('continue 1 queued item.')
  })
})
