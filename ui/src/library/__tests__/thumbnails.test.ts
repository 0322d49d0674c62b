// The thumbnail queue against a scripted thumbnail command.
import { describe, expect, it } from 'vitest'
import { computed } from 'vue'
import { createThumbnailQueue, thumbnailFailureText } from '../thumbnails'
import type { ResourceRecord } from '../types'

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

const photo = (id: string, fields: Partial<ResourceRecord> = {}): ResourceRecord => ({
  resource_id: id,
  filename: `${id}.JPG`,
  media_type: 'image/jpeg',
  status: 'verified',
  final_path: ` /srv/library/${id}.JPG `,
  sha256: 'ab'.repeat(32),
  size: 1000,
  ...fields,
})
const page = (prefix: string, count: number) => Array.from({ length: count }, (_, index) => photo(`${prefix}${index}`))

interface Call {
  payload: Record<string, unknown>
  resolve: (reply: unknown) => void
  reject: (error: unknown) => void
}

// Each call waits for the test to answer it.
function held(records: () => ResourceRecord[], inShell = true) {
  const calls: Call[] = []
  const invoke = <T>(_name: string, payload: Record<string, unknown> = {}) =>
    new Promise<T>((resolve, reject) => calls.push({ payload, resolve: resolve as (reply: unknown) => void, reject }))
  const queue = createThumbnailQueue({ invoke, inShell: () => inShell, pageRecords: records })
  const asked = () => calls.map((call) => call.payload.resourceId)
  const answer = async (index: number) => {
    const id = calls[index]!.payload.resourceId as string
    calls[index]!.resolve({ resource_id: id, data_url: `data:image/jpeg;base64,${id}`, reason: null })
    await settle()
  }
  return { calls, queue, asked, answer }
}

// Each call is answered at once with an image.
function answering(records: () => ResourceRecord[]) {
  const asked: string[] = []
  const invoke = async <T>(_name: string, payload: Record<string, unknown> = {}) => {
    asked.push(payload.resourceId as string)
    return { resource_id: payload.resourceId, data_url: `data:image/jpeg;base64,${String(payload.resourceId)}` } as T
  }
  return { asked, queue: createThumbnailQueue({ invoke, inShell: () => true, pageRecords: records }) }
}

describe('thumbnail queue', () => {
  it('starts 3 requests for 25 items on screen, then one per reply, each item once', async () => {
    const records = page('p', 25)
    const { calls, queue, asked, answer } = held(() => records)
    queue.setVisibleResourceThumbnails(records.map((record) => record.resource_id))
    expect(asked()).toEqual(['p0', 'p1', 'p2'])
    expect(calls[0]!.payload).toEqual({ resourceId: 'p0', finalPath: '/srv/library/p0.JPG', mediaType: 'image/jpeg', expanded: false })

    await answer(1)
    expect(asked()).toEqual(['p0', 'p1', 'p2', 'p3'])
    // A failed call is stored as a reply without image and not asked again.
    calls[0]!.reject('thumbnail task failed: cancelled')
    await settle()
    expect(asked()).toHaveLength(5)
    for (let index = 2; index < calls.length; index += 1) await answer(index)
    expect(asked()).toEqual(records.map((record) => record.resource_id))

    queue.setVisibleResourceThumbnails(['p0', 'p1'])
    queue.run()
    expect(calls).toHaveLength(25)
    expect(queue.resourceThumbnail('p1')).toEqual({ url: 'data:image/jpeg;base64,p1', failure: '' })
    expect(queue.resourceThumbnail('p0')).toEqual({
      url: '',
      failure: 'Corvanta could not create a preview. The original file is unchanged.',
    })
    expect(queue.cacheSize).toBe(25)
  })

  it('skips items that left the screen before their turn; started ones still land', async () => {
    const records = page('p', 25)
    const { queue, asked, answer } = held(() => records)
    queue.setVisibleResourceThumbnails(['p0', 'p1', 'p2', 'p3', 'p4', 'p5'])
    queue.setVisibleResourceThumbnails(['p20', 'p21', 'p22', 'p23'])
    expect(asked()).toEqual(['p0', 'p1', 'p2'])
    await answer(0)
    await answer(1)
    await answer(2)
    expect(asked()).toEqual(['p0', 'p1', 'p2', 'p20', 'p21', 'p22'])
    expect(queue.resourceThumbnail('p2').url).toBe('data:image/jpeg;base64,p2')
  })

  it('asks only for verified photos and videos with a final path on the current page, and only in the shell', () => {
    const records = [
      photo('uploading', { status: 'uploading' }),
      photo('no-path', { final_path: '  ' }),
      photo('null-path', { final_path: null }),
      photo('notes', { filename: 'notes.txt', media_type: 'text/plain' }),
      photo('clip', { filename: 'clip.MP4', media_type: 'video/mp4' }),
      photo('live', { filename: 'IMG_0001~live.mov', media_type: 'video/quicktime' }),
    ]
    const ids = [...records.map((record) => record.resource_id), 'elsewhere']
    const inShell = held(() => records)
    inShell.queue.setVisibleResourceThumbnails(ids)
    expect(inShell.asked()).toEqual(['clip', 'live'])

    const outside = held(() => records, false)
    outside.queue.setVisibleResourceThumbnails(ids)
    outside.queue.run()
    expect(outside.calls).toEqual([])
  })

  it('a 65th entry evicts the oldest one that belongs to no record of the page', async () => {
    let records = page('a', 25)
    const { asked, queue } = answering(() => records)
    const show = async (next: ResourceRecord[]) => {
      records = next
      queue.run()
      queue.setVisibleResourceThumbnails(next.map((record) => record.resource_id))
      await settle()
    }
    await show(page('a', 25))
    await show(page('b', 25))
    await show(page('c', 14))
    expect(queue.cacheSize).toBe(64)

    // a0, the oldest entry, is on this page: a1 goes instead.
    await show([photo('a0'), photo('d0')])
    expect(queue.cacheSize).toBe(64)
    expect(asked.filter((id) => id === 'a0')).toHaveLength(1)
    expect(queue.resourceThumbnail('a0').url).not.toBe('')

    await show([photo('a1'), photo('a2')])
    expect(asked.filter((id) => id === 'a1')).toHaveLength(2)
    expect(asked.filter((id) => id === 'a2')).toHaveLength(1)
  })

  it('asks again when any part of the key changes', async () => {
    let records = [photo('p0')]
    const { asked, queue } = answering(() => records)
    queue.setVisibleResourceThumbnails(['p0'])
    await settle()
    records = [photo('p0', { sha256: 'cd'.repeat(32) })]
    queue.run()
    await settle()
    expect(asked).toEqual(['p0', 'p0'])
  })

  it('after a reset, late replies are not stored but count toward 3 until they end', async () => {
    const records = page('p', 25)
    const { queue, asked, answer } = held(() => records)
    queue.setVisibleResourceThumbnails(['p0', 'p1', 'p2', 'p3'])
    queue.reset()
    queue.setVisibleResourceThumbnails(['p0', 'p1', 'p2', 'p3'])
    expect(asked()).toEqual(['p0', 'p1', 'p2'])

    await answer(0)
    expect(queue.resourceThumbnail('p0').url).toBe('')
    expect(asked()).toEqual(['p0', 'p1', 'p2', 'p0'])
    await answer(1)
    await answer(2)
    expect(asked()).toEqual(['p0', 'p1', 'p2', 'p0', 'p1', 'p2'])
    expect(queue.cacheSize).toBe(0)
    await answer(3)
    expect(queue.resourceThumbnail('p0').url).toBe('data:image/jpeg;base64,p0')
  })

  it('re-renders what reads a thumbnail or the cache size when a reply lands or the cache is emptied', async () => {
    const records = [photo('p0')]
    const { queue, answer } = held(() => records)
    const shown = computed(() => queue.resourceThumbnail('p0').url)
    const size = computed(() => queue.cacheSize)
    expect([shown.value, size.value]).toEqual(['', 0])
    queue.setVisibleResourceThumbnails(['p0'])
    await answer(0)
    expect([shown.value, size.value]).toEqual(['data:image/jpeg;base64,p0', 1])
    queue.reset()
    expect([shown.value, size.value]).toEqual(['', 0])
  })

  it('loads the expanded image of a photo without caching it', async () => {
    const records = [photo('p0'), photo('clip', { filename: 'clip.mov', media_type: 'video/quicktime' })]
    const { calls, queue } = held(() => records)
    expect(await queue.loadMediaLibraryPhotoPreview('clip')).toBe('')
    expect(await queue.loadMediaLibraryPhotoPreview('elsewhere')).toBe('')
    expect(calls).toEqual([])

    const loaded = queue.loadMediaLibraryPhotoPreview('p0')
    expect(calls[0]!.payload).toMatchObject({ resourceId: 'p0', expanded: true })
    calls[0]!.resolve({ resource_id: 'p0', data_url: 'data:image/jpeg;base64,big' })
    expect(await loaded).toBe('data:image/jpeg;base64,big')
    expect(queue.cacheSize).toBe(0)

    const superseded = queue.loadMediaLibraryPhotoPreview('p0')
    queue.reset()
    calls[1]!.resolve({ resource_id: 'p0', data_url: 'data:image/jpeg;base64,old' })
    expect(await superseded).toBe('')

    const failing = queue.loadMediaLibraryPhotoPreview('p0')
    calls[2]!.reject('thumbnail task failed: x')
    await expect(failing).rejects.toBe('thumbnail task failed: x')
  })
})

describe('thumbnailFailureText', () => {
  it.each([
    ['FFmpeg has no thumbnail provider for this file format (Invalid data found)', 'This computer could not preview this file. Try opening the original.'],
    ['Windows has no thumbnail provider for this file', 'This computer could not preview this file. Try opening the original.'],
    ['thumbnail format is not supported by the bundled decoder: tiff', 'This computer could not preview this file. Try opening the original.'],
    ['the system fallback is unavailable', 'This computer could not preview this file. Try opening the original.'],
    ['resource file is not available on this computer', 'The original file is not available at its recorded backup location.'],
    ['resource does not have a finalized backup path', 'The original file is not available at its recorded backup location.'],
    ['thumbnail is not available for this media type', 'Corvanta could not create a preview. The original file is unchanged.'],
    [null, 'Corvanta could not create a preview. The original file is unchanged.'],
  ])('%s', (reason, text) => {
    expect(thumbnailFailureText(reason)).toBe(text)
  })
})
