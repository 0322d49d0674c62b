// Photo, video and media tone of a record, read from its media type, resource
// type and file name together.
import type { MediaTone, ResourceRecord } from './types'

const photoExtensions = /\.(heic|heif|jpg|jpeg|png|dng|raw)$/i
const videoExtensions = /\.(mov|mp4|m4v)$/i

type Classified = Pick<ResourceRecord, 'media_type' | 'resource_type' | 'filename'>

const text = (value: unknown) => (typeof value === 'string' ? value : '')

function probeText(record: Classified): string {
  return [text(record.media_type), text(record.resource_type), text(record.filename)].join(' ').toLowerCase()
}

export function isPhotoResource(record: Classified): boolean {
  const probe = probeText(record)
  return probe.includes('photo') || probe.includes('image') || photoExtensions.test(text(record.filename))
}

export function isVideoResource(record: Classified): boolean {
  return probeText(record).includes('video') || videoExtensions.test(text(record.filename))
}

export function mediaTone(record: Classified): MediaTone {
  if (probeText(record).includes('live') || text(record.filename).toLowerCase().includes('~live')) return 'live'
  if (isPhotoResource(record)) return 'photo'
  if (isVideoResource(record)) return 'video'
  return 'other'
}
