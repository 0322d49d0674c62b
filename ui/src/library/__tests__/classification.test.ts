import { describe, expect, it } from 'vitest'
import { isPhotoResource, isVideoResource, mediaTone } from '../classification'

describe('media classification', () => {
  it.each([
    // media type, resource type, file name, photo, video, tone
    ['image/jpeg', 'photo', 'IMG_0001.JPG', true, false, 'photo'],
    ['', '', 'IMG_0002.HEIC', true, false, 'photo'],
    ['video/quicktime', 'video', 'IMG_0003.MOV', false, true, 'video'],
    ['video/quicktime', '', 'IMG_0001~live.mov', false, true, 'live'],
    ['', 'live_photo', 'IMG_0004.jpeg', true, false, 'live'],
    ['application/pdf', '', 'notes.pdf', false, false, 'other'],
    ['', '', 'clip.m4v.txt', false, false, 'other'],
  ])('%s %s %s', (media_type, resource_type, filename, photo, video, tone) => {
    const record = { media_type, resource_type, filename }
    expect([isPhotoResource(record), isVideoResource(record), mediaTone(record)]).toEqual([photo, video, tone])
  })
})
