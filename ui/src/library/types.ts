// The library's shapes shared by its state, its panels, the thumbnail queue and
// the audits: the receiver's resource record, the row the panels draw, and the
// thumbnail replies.

// One record of the receiver's library page, as the interface reads it.
export interface ResourceRecord {
  resource_id: string
  upload_id?: string
  asset_id?: string
  device_id?: string
  device_name?: string
  device_presence?: string
  filename?: string
  media_type?: string
  resource_type?: string
  size?: number
  received_bytes?: number
  status?: string
  sha256?: string
  final_path?: string | null
  captured_at?: string | null
  upload_created_at?: string | null
  updated_at?: string | null
  [key: string]: unknown
}

export type MediaTone = 'live' | 'photo' | 'video' | 'other'
export type LocationClass = 'location-both' | 'location-desktop' | 'location-phone' | ''

export interface LibraryRowEvidence {
  path: string
  hash: string
  asset: string
  upload: string
  resource: string
}

// What the resource panel draws for one record of the page.
export interface LibraryRow {
  id: string
  kind: 'photo' | 'video' | 'other'
  mediaTone: MediaTone
  sizeBytes: number
  sortTimestamp: number
  receivedTimestamp: number
  audited: boolean
  title: string
  typeLabel: string
  fileFormat: string
  capturedLabel: string
  mediaMeta: string
  cardDateLabel: string
  sizeLabel: string
  receivedLabel: string
  progressLabel: string
  locationLabel: string
  locationClass: LocationClass
  sourceDevice: string
  statusLabel: string
  statusDetail: string
  statusClass: string
  canCopy: boolean
  canOpen: boolean
  canCopyChecksum: boolean
  canPreviewVideo: boolean
  canPreviewPhoto: boolean
  evidence: LibraryRowEvidence
}

export type PathStepState = 'done' | 'active' | 'waiting' | 'attention'

export interface PathStep {
  label: string
  detail: string
  state: PathStepState
}

export interface StatusOption {
  id: string
  label: string
}

// The desktop's thumbnail reply: a JPEG data URL, or the reason there is none.
export interface ResourceThumbnail {
  resource_id: string
  data_url?: string | null
  reason?: string | null
}

// What the panel shows for one id: the image, or the failure text of a cached
// reply without one; both empty while nothing is cached.
export interface ThumbnailView {
  url: string
  failure: string
}

export type ThumbnailFor = (resourceId: string) => ThumbnailView
export type VideoPreviewLoader = (resourceId: string) => Promise<string>
export type PhotoPreviewLoader = (resourceId: string) => Promise<string>
