import { describe, expect, it } from 'vitest'
import { formatBytes } from '../../frame/formatters'
import { identifierStoredLabel, pairedDeviceKindLabel } from '../../frame/labels'
import type { Key } from '../../i18n/keys'
import { translateText, type TranslationParams } from '../../i18n/translate'
import { libraryRow, resourceDisplayPath, resourceEvidenceSummary, type RowContext } from '../libraryRows'
import type { LibraryRow, ResourceRecord } from '../types'

const translate = (text: Key, params?: TranslationParams) => translateText(text, 'en', params)
const context: RowContext = {
  translate,
  formatBytes,
  identifierStoredLabel: (id) => identifierStoredLabel(id, 'en'),
  pairedDeviceKindLabel: (id, name) => pairedDeviceKindLabel(id, name, 'en'),
  spacePath: '/home/ana/Pictures/Trip/',
  auditedResourceID: 'audited',
}

const sha64 = 'ab'.repeat(32)
const base: ResourceRecord = {
  resource_id: 'r1',
  upload_id: 'upload-0001',
  asset_id: 'asset-0001',
  device_id: 'phone-1234567890',
  device_name: 'Ana iPhone',
  device_presence: 'present',
  filename: 'IMG_0001.HEIC',
  media_type: 'image/heic',
  resource_type: 'photo',
  size: 2048,
  received_bytes: 2048,
  status: 'verified',
  sha256: sha64,
  final_path: ' /home/ana/Pictures/Trip/2026/07/IMG_0001.HEIC ',
  // No zone: read in local time, so the labels hold in every time zone.
  captured_at: '2026-07-04T09:05:00',
  upload_created_at: '2026-07-05T10:00:00',
  updated_at: '2026-07-06T11:30:00',
}

const row = (changes: Partial<ResourceRecord>) => libraryRow({ ...base, ...changes }, context)

describe('library rows', () => {
  it.each<[string, Partial<ResourceRecord>, Partial<LibraryRow>]>([
    [
      'a verified photo on both sides',
      {},
      {
        id: 'r1',
        kind: 'photo',
        title: 'IMG_0001.HEIC',
        fileFormat: '.HEIC',
        capturedLabel: '2026-07-04 09:05',
        cardDateLabel: '2026-07-04',
        sortTimestamp: Date.parse('2026-07-04T09:05:00'),
        receivedTimestamp: Date.parse('2026-07-06T11:30:00'),
        locationLabel: 'Both Sides',
        locationClass: 'location-both',
        statusLabel: 'Verified',
        statusDetail: 'Verified on this computer',
        statusClass: 'status-verified',
        progressLabel: '',
        sourceDevice: 'Paired iPhone · Identifier stored: phon...7890',
        canPreviewPhoto: true,
        canPreviewVideo: false,
        audited: false,
      },
    ],
    [
      'no final path',
      { final_path: null },
      { canCopy: false, canOpen: false, canPreviewPhoto: false, locationLabel: 'Only on device', locationClass: 'location-phone' },
    ],
    [
      'verified and removed from the device',
      { device_presence: 'removed' },
      { locationLabel: 'Only on computer · Removed from device', locationClass: 'location-desktop', canPreviewPhoto: true },
    ],
    [
      'not verified, removed',
      { device_presence: 'removed', status: 'failed', size: 200, received_bytes: 50 },
      { locationLabel: 'Removed from device', locationClass: '', statusLabel: 'Failed', progressLabel: '25%', canPreviewPhoto: false },
    ],
    [
      'a Live Photo movie',
      { filename: 'IMG_0001~live.mov', media_type: 'video/quicktime', resource_type: '' },
      { mediaTone: 'live', kind: 'photo', typeLabel: 'Live Photo', canPreviewVideo: true, canPreviewPhoto: false, fileFormat: '.MOV' },
    ],
    [
      'a media type against the file name',
      { filename: 'clip.mov', media_type: 'image/jpeg', resource_type: '' },
      { mediaTone: 'photo', kind: 'photo', typeLabel: 'Photo', canPreviewVideo: true, canPreviewPhoto: false },
    ],
    ['a hash of 10 characters', { sha256: '0123456789' }, { evidence: expect.objectContaining({ hash: '0123456789' }) }],
    ['a hash of 11 characters', { sha256: ' 0123456789a ' }, { evidence: expect.objectContaining({ hash: '0123…9a' }) }],
    ['a hash of 64 characters', {}, { evidence: expect.objectContaining({ hash: 'abab…ab' }), canCopyChecksum: true }],
    ['no hash', { sha256: '  ' }, { evidence: expect.objectContaining({ hash: '—' }), canCopyChecksum: false }],
    [
      'an unreadable capture date',
      { captured_at: 'yesterday' },
      { capturedLabel: 'Unknown date', mediaMeta: 'Unknown date', cardDateLabel: 'Unknown date', sortTimestamp: 0 },
    ],
    [
      'no capture date',
      { captured_at: null },
      { capturedLabel: '2026-07-05 10:00', sortTimestamp: Date.parse('2026-07-06T11:30:00') },
    ],
    ['no readable date at all', { captured_at: '', upload_created_at: null, updated_at: 'soon' }, { cardDateLabel: 'Unknown date', receivedTimestamp: 0 }],
    [
      'a status outside the table',
      { status: ' Quarantined! ', size: 0 },
      { statusLabel: 'Quarantined!', statusDetail: 'Backup state from receiver', statusClass: 'status-quarantined', progressLabel: '' },
    ],
    ['an empty status', { status: '' }, { statusLabel: 'Unknown', statusClass: 'status-', locationLabel: 'On device' }],
    ['uploading with more bytes than the size', { status: 'uploading', received_bytes: 9000 }, { progressLabel: '100%', statusLabel: 'Uploading' }],
    ['pending with a size of 0', { status: 'pending', size: 0, received_bytes: 10 }, { progressLabel: '0%', sizeLabel: formatBytes(0) }],
    ['no file name', { filename: ' ', media_type: 'image/heic' }, { title: 'Photo backup resource Unknown extension', fileFormat: 'Unknown extension' }],
    ['a name inside folders', { filename: 'DCIM\\100APPLE\\IMG_7.JPG ' }, { title: 'IMG_7.JPG', fileFormat: '.JPG' }],
    ['an extension longer than 12 characters', { filename: 'notes.abcdefghijklm', media_type: '', resource_type: '' }, { fileFormat: 'Unknown extension', typeLabel: 'Other', kind: 'other' }],
    ['the audited resource', { resource_id: 'audited' }, { audited: true }],
  ])('%s', (_name, changes, expected) => {
    expect(row(changes)).toMatchObject(expected)
  })

  it('names the identifiers without showing them', () => {
    expect(row({}).evidence).toEqual({
      path: '2026/07/IMG_0001.HEIC',
      hash: 'abab…ab',
      asset: 'Identifier stored: asse...0001',
      upload: 'Identifier stored: uplo...0001',
      resource: 'Identifier stored: id:2',
    })
  })
})

describe('resourceDisplayPath', () => {
  it.each([
    ['', '/home/ana/Trip', 'Not finalized'],
    ['/home/ana/Trip/2026/07/a.jpg', '/home/ana/Trip//', '2026/07/a.jpg'],
    ['C:\\Users\\ana\\Trip\\sub\\a.jpg', ' C:\\Users\\ana\\Trip\\ ', 'sub/a.jpg'],
    // Another folder whose name starts like the space's is no part of it.
    ['/home/ana/Trip2/x/a.jpg', '/home/ana/Trip', 'a.jpg'],
    ['/home/ana/Trip', '/home/ana/Trip', 'Trip'],
    ['/srv/backup/2026/07/15/IMG_1.HEIC', '', '2026/07/15/IMG_1.HEIC'],
    ['D:\\backup\\2025\\12\\IMG_2.MOV', '/elsewhere', '2025/12/IMG_2.MOV'],
    ['2024/01/a.png', '', '2024/01/a.png'],
    ['/srv/x12026/07/IMG_3.jpg', '', 'IMG_3.jpg'],
    ['/srv/2026/7/IMG_4.jpg', '', 'IMG_4.jpg'],
  ])('%s in %s', (path, space, shown) => {
    expect(resourceDisplayPath(path, space, translate)).toBe(shown)
  })
})

describe('resourceEvidenceSummary', () => {
  it.each<[Partial<ResourceRecord>, string]>([
    [
      {},
      'Evidence summary: Photo backup resource .HEIC; status Safely backed up; size 2.0 KB; device Paired iPhone · Identifier stored: phon...7890; Local path available; Hash stored for verification.',
    ],
    [
      { final_path: '', sha256: '', status: 'odd', filename: 'IMG_0001~live.mov', media_type: 'video/quicktime' },
      'Evidence summary: Live Photo backup resource .MOV; status odd; size 2.0 KB; device Paired iPhone · Identifier stored: phon...7890; Not finalized; Hash not available.',
    ],
  ])('%o', (changes, summary) => {
    const record = { ...base, ...changes }
    const text = resourceEvidenceSummary(record, context)
    expect(text).toBe(summary.replace('2.0 KB', formatBytes(2048)))
    for (const secret of ['IMG_0001', 'home', sha64.slice(0, 8)]) expect(text).not.toContain(secret)
  })
})
