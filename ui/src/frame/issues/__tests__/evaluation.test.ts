import { describe, expect, it } from 'vitest'
import type { BackupSpaceLocalStatus } from '../../../types'
import type { IssueKind } from '../../errors'
import { statusOf } from '../../__tests__/navigation.test'
import { evaluateSpace, isVerificationFailureLine } from '../evaluation'

const space = { id: 'space-1', name: 'Family', path: '/srv/Family/', created_at: 'x', updated_at: 'x' }
const GiB = 1024 ** 3
const now = Date.parse('2026-03-04T12:00:00Z')
const ago = (ms: number) => new Date(now - ms).toISOString()

function run(fields: Partial<BackupSpaceLocalStatus>) {
  const presented: [IssueKind, Record<string, unknown>][] = []
  const resolved: IssueKind[] = []
  evaluateSpace(space, statusOf(fields), now, {
    present: (kind, facts) => presented.push([kind, { ...facts, space: undefined }]),
    resolve: (kind) => resolved.push(kind),
  })
  return { kinds: presented.map(([kind]) => kind), facts: presented.map(([, facts]) => facts), resolved }
}

const batch = { active_upload_id: 'upload-1', active_upload_resource_count: 3, active_upload_total_bytes: 10 * GiB, active_upload_received_bytes: 9 * GiB }

describe('evaluation of the selected space', () => {
  it.each<[string, Partial<BackupSpaceLocalStatus>, IssueKind[]]>([
    ['a healthy space', {}, []],
    ['an unmounted volume', { backup_volume_unmounted: true, backup_volume_mismatch: true }, ['backup-volume-unmounted']],
    ['another volume', { backup_volume_mismatch: true }, ['backup-volume-mismatch']],
    ['a missing folder', { path_exists: false }, ['missing-folder']],
    ['1.9 GiB free of 500 GB', { backup_volume_available_bytes: 1.9 * GiB, backup_volume_capacity_bytes: 500e9 }, ['low-disk']],
    ['1.9 GiB free of 60 GB', { backup_volume_available_bytes: 1.9 * GiB, backup_volume_capacity_bytes: 60e9 }, []],
    ['1.9 GiB of 60 GB with 1 GiB left of a batch', { ...batch, backup_volume_available_bytes: 1.9 * GiB, backup_volume_capacity_bytes: 60e9 }, ['low-disk']],
    ['an audit failure', { audit_failed_resource_count: 2 }, ['verification-failed']],
    ['a failure with a digest line', { ...batch, active_upload_failed_resource_count: 1, active_upload_uploading_resource_count: 1, receiver_log_lines: ['finish: SHA-256 mismatch'] }, ['verification-failed']],
    ['a failure with a plain failure line', { ...batch, active_upload_failed_resource_count: 1, active_upload_uploading_resource_count: 1, receiver_log_lines: ['upload failed'] }, []],
  ])('%s', (_, fields, expected) => expect(run(fields).kinds).toEqual(expected))

  it('fingerprints the volume and folder kinds by the normalised path', () => {
    expect(run({ path_is_directory: false }).facts[0]?.fingerprintDetail).toBe('/srv/family')
  })

  it('counts a resource as stalled from 45 s without data', () => {
    const resource = (updated: number) => ({ resource_id: 'r1', upload_id: 'upload-1', filename: 'IMG_1.HEIC', media_type: 'photo', status: 'uploading', received_bytes: 5, size: 10, bytes_per_second: 0, updated_at: ago(updated) })
    expect(run({ ...batch, active_resources: [resource(44999)], active_upload_uploading_resource_count: 1 }).kinds).toEqual([])
    const stalled = run({ ...batch, active_resources: [resource(45000)], active_upload_uploading_resource_count: 1 })
    expect(stalled.kinds).toEqual(['transfer-stalled'])
    expect(stalled.facts[0]).toMatchObject({ detail: 'IMG_1.HEIC', fingerprintDetail: 'upload-1' })
  })

  it('counts a phone as gone from 90 s without a request during a batch', () => {
    const phone = (seen: number) => ({ ...batch, device_id: 'phone-1', device_count: 1, active_upload_uploading_resource_count: 1, active_upload_bytes_per_second: 0, device_last_seen_at: ago(seen) })
    expect(run(phone(89999)).kinds).toEqual([])
    expect(run(phone(90000)).kinds).toEqual(['device-disconnected'])
  })

  it('resolves the receiver kinds while the receiver runs, and always the expired code', () => {
    const { resolved } = run({})
    expect(resolved).toEqual(expect.arrayContaining(['receiver-start', 'receiver-port', 'pairing-expired', 'missing-folder']))
  })

  it.each<[string, boolean]>([
    ['SHA-256 mismatch for IMG_1', true],
    ['sha256 check failed', true],
    ['hash of upload was invalid', true],
    ['failed to match checksum', true],
    ['upload failed', false],
    ['verification complete', false],
  ])('log line %s', (line, expected) => expect(isVerificationFailureLine(line)).toBe(expected))
})
