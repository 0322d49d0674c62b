// A library row for the panel's tests, with whatever a case changes.
import type { LibraryRow } from '../types'

export function makeRow(id: string, changes: Partial<LibraryRow> = {}): LibraryRow {
  return {
    id,
    kind: 'photo',
    mediaTone: 'photo',
    sizeBytes: 1000,
    sortTimestamp: 0,
    receivedTimestamp: 0,
    audited: false,
    title: `${id}.jpg`,
    typeLabel: 'Photo',
    fileFormat: 'JPG',
    capturedLabel: 'Captured',
    mediaMeta: 'meta',
    cardDateLabel: 'date',
    sizeLabel: '1 KB',
    receivedLabel: 'received',
    progressLabel: '',
    locationLabel: 'On both',
    locationClass: 'location-both',
    sourceDevice: 'Phone',
    statusLabel: 'Verified',
    statusDetail: 'detail',
    statusClass: 'status-verified',
    canCopy: true,
    canOpen: true,
    canCopyChecksum: true,
    canPreviewVideo: false,
    canPreviewPhoto: true,
    evidence: { path: `${id}/path`, hash: 'hash', asset: 'asset', upload: 'upload', resource: id },
    ...changes,
  }
}
