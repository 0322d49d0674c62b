// The thumbnails of the current page: which items are asked for and when, at most
// three calls at a time, and a small cache of replies, images and failures alike.
import { ref } from 'vue'
import { invoke as bridgeInvoke } from '../bridge'
import type { Key } from '../i18n/keys'
import { isPhotoResource, isVideoResource } from './classification'
import type { ResourceRecord, ResourceThumbnail, ThumbnailView } from './types'

export const thumbnailsInFlightLimit = 3
export const thumbnailCacheLimit = 64

export interface ThumbnailQueueOptions {
  invoke?: <T>(name: string, payload?: Record<string, unknown>) => Promise<T>
  // Whether the page runs inside the desktop shell; outside it nothing is asked.
  inShell: () => boolean
  // The current page's records, in the receiver's order.
  pageRecords: () => ResourceRecord[]
  // Translates the failure texts; without it they stay the English keys.
  translate?: (key: Key) => string
}

// Every thumbnail reason this system gives maps to one of these.
export function thumbnailFailureText(reason: string | null | undefined): Key {
  const text = reason ?? ''
  const has = (...parts: string[]) => parts.some((part) => text.includes(part))
  // The frame thumbnailer says "FFmpeg has no thumbnail provider ..."; on this
  // system that is the same case as an image the decoder cannot read.
  if (has('has no thumbnail provider', 'not supported by the bundled decoder', 'fallback is unavailable')) {
    return 'This computer could not preview this file. Try opening the original.'
  }
  if (has('not available on this computer', 'does not have a finalized backup path')) {
    return 'The original file is not available at its recorded backup location.'
  }
  return 'Corvanta could not create a preview. The original file is unchanged.'
}

const finalPath = (record: ResourceRecord) => (typeof record.final_path === 'string' ? record.final_path.trim() : '')

// A verified photo or video with a final path.
export function isThumbnailEligible(record: ResourceRecord): boolean {
  const verified = String(record.status ?? '').trim().toLowerCase() === 'verified'
  return verified && finalPath(record) !== '' && (isPhotoResource(record) || isVideoResource(record))
}

// Any change of path, hash, size or status makes a new key, so the item is asked again.
export function thumbnailKey(record: ResourceRecord): string {
  return JSON.stringify([record.resource_id, record.final_path, record.sha256, record.size, record.status])
}

const thumbnailPayload = (record: ResourceRecord, expanded: boolean) => ({
  resourceId: record.resource_id,
  finalPath: finalPath(record),
  mediaType: typeof record.media_type === 'string' ? record.media_type : null,
  expanded,
})

function readReply(reply: unknown, resourceId: string): ResourceThumbnail {
  const fields = reply !== null && typeof reply === 'object' ? (reply as Record<string, unknown>) : {}
  return {
    resource_id: typeof fields.resource_id === 'string' ? fields.resource_id : resourceId,
    data_url: typeof fields.data_url === 'string' && fields.data_url !== '' ? fields.data_url : null,
    reason: typeof fields.reason === 'string' ? fields.reason : null,
  }
}

export function createThumbnailQueue(options: ThumbnailQueueOptions) {
  const invoke = options.invoke ?? bridgeInvoke
  const translate = options.translate ?? ((key: Key) => key)
  // Insertion order is the age the eviction reads. A plain Map behind one change
  // counter: a reactive Map keeps a dependency for every key it was read with,
  // so every item of every page visited would stay behind once its card is gone.
  const cache = new Map<string, ResourceThumbnail>()
  const cacheChanges = ref(0)
  // "{generation}:{key}": a request of an older generation still counts until it ends.
  const inFlight = new Set<string>()
  let visibleIDs: string[] = []
  let generation = 0

  function eligibleRecords(): Map<string, { record: ResourceRecord; key: string }> {
    const byID = new Map<string, { record: ResourceRecord; key: string }>()
    for (const record of options.pageRecords()) {
      if (isThumbnailEligible(record) && !byID.has(record.resource_id)) byID.set(record.resource_id, { record, key: thumbnailKey(record) })
    }
    return byID
  }

  function store(key: string, reply: ResourceThumbnail) {
    cache.delete(key)
    cache.set(key, reply)
    cacheChanges.value += 1
    if (cache.size <= thumbnailCacheLimit) return
    const pageKeys = new Set([...eligibleRecords().values()].map((entry) => entry.key))
    for (const cached of cache.keys()) {
      if (cache.size <= thumbnailCacheLimit) break
      if (!pageKeys.has(cached)) cache.delete(cached)
    }
  }

  async function request(record: ResourceRecord, key: string, requestGeneration: number, flight: string) {
    let reply: ResourceThumbnail
    try {
      reply = readReply(
        await invoke<unknown>('receiver_resource_thumbnail', thumbnailPayload(record, false)),
        record.resource_id,
      )
    } catch {
      // Stored like a reply without image, so the item is not asked again on this page.
      reply = { resource_id: record.resource_id, data_url: null, reason: null }
    }
    if (requestGeneration === generation) store(key, reply)
    inFlight.delete(flight)
    run()
  }

  function run() {
    if (!options.inShell() || inFlight.size >= thumbnailsInFlightLimit) return
    const runGeneration = generation
    const eligible = eligibleRecords()
    for (const id of visibleIDs) {
      if (inFlight.size >= thumbnailsInFlightLimit) break
      const entry = eligible.get(id)
      if (!entry || cache.has(entry.key)) continue
      const flight = `${runGeneration}:${entry.key}`
      if (inFlight.has(flight)) continue
      inFlight.add(flight)
      void request(entry.record, entry.key, runGeneration, flight)
    }
  }

  function setVisibleResourceThumbnails(ids: string[]) {
    visibleIDs = [...ids]
    run()
  }

  function reset() {
    generation += 1
    visibleIDs = []
    cache.clear()
    cacheChanges.value += 1
  }

  function resourceThumbnail(resourceId: string): ThumbnailView {
    const record = options.pageRecords().find((candidate) => candidate.resource_id === resourceId)
    void cacheChanges.value
    const reply = record ? cache.get(thumbnailKey(record)) : undefined
    if (!reply) return { url: '', failure: '' }
    if (reply.data_url) return { url: reply.data_url, failure: '' }
    return { url: '', failure: translate(thumbnailFailureText(reply.reason)) }
  }

  // The expanded image of a photo: asked each time, never cached. A failed call
  // rejects, and the panel keeps the small thumbnail.
  async function loadMediaLibraryPhotoPreview(resourceId: string): Promise<string> {
    if (!options.inShell()) return ''
    const record = eligibleRecords().get(resourceId)?.record
    if (!record || isVideoResource(record)) return ''
    const asked = generation
    const reply = readReply(
      await invoke<unknown>('receiver_resource_thumbnail', thumbnailPayload(record, true)),
      resourceId,
    )
    return asked === generation && reply.data_url ? reply.data_url : ''
  }

  return {
    resourceThumbnail,
    setVisibleResourceThumbnails,
    run,
    reset,
    loadMediaLibraryPhotoPreview,
    get cacheSize() {
      void cacheChanges.value
      return cache.size
    },
  }
}

export type ThumbnailQueue = ReturnType<typeof createThumbnailQueue>
