import { describe, expect, it, vi } from 'vitest'
import { nextTick, reactive, watchEffect } from 'vue'
import { createFrame, type FrameCommands } from '../../frame/frame'
import * as commands from '../../commands'
import { createMediaLibrary, watchSummaryFollowUp, type MediaLibraryOptions, type SummaryFollowUpInputs } from '../library'
import { createLibraryAudit } from '../libraryAudit'
import { createThumbnailQueue } from '../thumbnails'
import type { ResourceRecord } from '../types'

type Payload = Record<string, unknown>

function makeFrame(overrides: Partial<FrameCommands> = {}) {
  const frame = createFrame({
    canUseRuntime: true,
    commands: { ...commands, ...overrides },
    nextFrame: () => Promise.resolve(),
    log: () => {},
    storage: { getItem: () => null, setItem: () => {} },
    languages: () => ({ languages: ['en'], language: 'en' }),
    clipboard: async () => {},
  })
  frame.state.receiverURL = 'https://192.168.1.20:8765'
  return frame
}

const record = (n: number): ResourceRecord => ({
  resource_id: `r${n}`,
  filename: `IMG_${n}.JPG`,
  media_type: 'image/jpeg',
  status: 'verified',
  size: 1000 + n,
  final_path: `/photos/2026/07/IMG_${n}.JPG`,
  sha256: 'f'.repeat(64),
})

// A receiver of `total` resources that pages by cursor: the cursor of a page is
// "{sort}@{offset}", and a wrong cursor is refused, as a keyset would misplace it.
function scriptedReceiver(total: number) {
  const calls: Payload[] = []
  const receiver = {
    total,
    calls,
    invoke: vi.fn(async (name: string, payload: Payload = {}) => {
      if (name !== 'receiver_library_resources') throw new Error(`unexpected ${name}`)
      calls.push(payload)
      const offset = payload.offset as number
      const cursor = payload.cursor as string | null
      if (cursor !== null && cursor !== `${payload.sort}@${offset}`) throw new Error(`cursor ${cursor} for offset ${offset}`)
      const rows = Array.from({ length: Math.max(0, Math.min(25, receiver.total - offset)) }, (_, i) => record(offset + i))
      return { total: receiver.total, limit: 25, offset, next_cursor: `${payload.sort}@${offset + rows.length}` as string | null, resources: rows }
    }),
  }
  return receiver
}

function makeLibrary(frame: ReturnType<typeof makeFrame>, invoke: MediaLibraryOptions['invoke'], options: Partial<MediaLibraryOptions> = {}) {
  return createMediaLibrary(frame, { invoke, ...options })
}

// An invoke whose replies the test settles one by one.
function deferredInvoke() {
  const pending: { name: string; payload: Payload; resolve: (value: unknown) => void; reject: (error: unknown) => void }[] = []
  const invoke = (name: string, payload: Payload = {}) =>
    new Promise((resolve, reject) => {
      pending.push({ name, payload, resolve, reject })
    })
  return { pending, invoke: invoke as MediaLibraryOptions['invoke'] }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('library pages', () => {
  it('asks for a page with exactly the filter keys, the limit and no cursor at first', async () => {
    const frame = makeFrame()
    const receiver = scriptedReceiver(61)
    const library = makeLibrary(frame, receiver.invoke as never)
    library.resourceSearch = '  IMG_1 '
    library.selectedResourceKind = 'photo'
    await library.loadLibraryResources()
    expect(receiver.calls[0]).toStrictEqual({
      baseUrl: 'https://192.168.1.20:8765',
      status: null,
      devicePresence: null,
      resourceKind: 'photo',
      sort: 'date',
      deviceId: null,
      query: 'IMG_1',
      limit: 25,
      offset: 0,
      cursor: null,
    })
    expect(library.rows.map((row) => row.id).slice(0, 2)).toEqual(['r0', 'r1'])
    expect(frame.state.notice).toBe('Backup resources loaded from receiver.')
  })

  it('sends the cursor recorded for each page, none for offset 0, and forgets them on every filter change', async () => {
    const frame = makeFrame()
    const receiver = scriptedReceiver(61)
    const library = makeLibrary(frame, receiver.invoke as never)
    await library.loadLibraryResources()
    await library.nextResourcePage()
    await library.nextResourcePage()
    expect([library.resourcePageOffset, library.resourceRows.length, library.canNextResourcePage]).toEqual([50, 11, false])
    await library.nextResourcePage()
    await library.previousResourcePage()
    await library.previousResourcePage()
    expect(receiver.calls.map((call) => [call.offset, call.cursor])).toEqual([
      [0, null],
      [25, 'date@25'],
      [50, 'date@50'],
      [25, 'date@25'],
      [0, null],
    ])

    const changes: [string, () => Promise<void>][] = [
      ['sort', () => library.setResourceSort('size')],
      ['kind', () => library.setResourceKindFilter('video')],
      ['status', () => library.setResourceStatusFilter('failed')],
      ['apply', () => library.applyResourceFilters()],
      ['clear', () => library.clearResourceFilters()],
    ]
    for (const [name, change] of changes) {
      await library.nextResourcePage()
      receiver.calls.length = 0
      await change()
      // The old cursors are gone: the next request may only carry the new page's.
      await library.nextResourcePage()
      expect([name, receiver.calls.map((call) => [call.offset, call.cursor])]).toEqual([name, [[0, null], [25, `${library.selectedResourceSort}@25`]]])
    }
    expect(library.resourceFilterPayload()).toStrictEqual({
      status: null,
      devicePresence: null,
      resourceKind: null,
      sort: 'size',
      deviceId: null,
      query: null,
      offset: 25,
    })
  })

  it('records no cursor when the page reaches the total, and disables Next', async () => {
    const frame = makeFrame()
    const receiver = scriptedReceiver(50)
    const library = makeLibrary(frame, receiver.invoke as never)
    const served = receiver.invoke.getMockImplementation()!
    const withCursor = (cursor: string | null) => async (name: string, payload?: Payload) => ({ ...(await served(name, payload)), next_cursor: cursor })
    await library.loadLibraryResources()
    receiver.invoke.mockImplementationOnce(withCursor('stale@50'))
    await library.nextResourcePage()
    expect(library.canNextResourcePage).toBe(false)
    await library.nextResourcePage()
    expect(receiver.calls).toHaveLength(2)
    // The library grows and the page now offers no cursor: the one offered at the total was not kept.
    receiver.total = 60
    receiver.invoke.mockImplementationOnce(withCursor(null))
    await library.loadLibraryResources(false)
    receiver.calls.length = 0
    await library.nextResourcePage()
    expect(receiver.calls.map((call) => [call.offset, call.cursor])).toEqual([[50, null]])
    expect(frame.state.errorMessage).toBe('')
  })

  it('asks by offset when the search text changed since the cursors were recorded', async () => {
    const frame = makeFrame()
    const receiver = scriptedReceiver(61)
    const library = makeLibrary(frame, receiver.invoke as never)
    await library.loadLibraryResources()
    library.resourceSearch = 'IMG_3'
    await library.nextResourcePage()
    expect(receiver.calls[1]).toMatchObject({ offset: 25, query: 'IMG_3', cursor: null })
    expect(frame.state.errorMessage).toBe('')
    // The new text's cursors are its own from then on.
    await library.nextResourcePage()
    expect(receiver.calls[2]).toMatchObject({ offset: 50, query: 'IMG_3', cursor: 'date@50' })
  })

  it('keeps the shown page and its offset until the next page is there, and stays on it when that fails', async () => {
    const frame = makeFrame()
    const receiver = scriptedReceiver(61)
    const { pending, invoke } = deferredInvoke()
    const library = makeLibrary(frame, invoke)
    const answer = async (at: number, fail = false) => {
      const call = pending[at]!
      if (fail) call.reject('receiver request failed: timed out')
      else call.resolve(await receiver.invoke(call.name, call.payload))
      await settle()
    }
    void library.loadLibraryResources()
    await answer(0)
    const shown = () => [library.resourcePageOffset, library.resourceRows[0]?.resource_id, library.canPreviousResourcePage]
    // Next and Enter in the search field each ask, and the page drawn stays as it was meanwhile.
    for (const [at, step] of [[1, () => library.nextResourcePage()], [2, () => library.applyResourceFilters()]] as const) {
      const before = shown()
      void step()
      expect([at, shown()]).toEqual([at, before])
      await answer(at)
    }
    expect(receiver.calls.map((call) => [call.offset, call.cursor])).toEqual([[0, null], [25, 'date@25'], [0, null]])
    expect(shown()).toEqual([0, 'r0', false])
    void library.nextResourcePage()
    await answer(3, true)
    expect(shown()).toEqual([0, 'r0', false])
    // Asked again, Next asks the same page.
    void library.nextResourcePage()
    await answer(4)
    expect(pending[4]!.payload.offset).toBe(25)
    expect(shown()).toEqual([25, 'r25', true])
  })

  it('draws a new page and clears its working label in one render', async () => {
    const frame = makeFrame()
    const receiver = scriptedReceiver(61)
    const library = makeLibrary(frame, receiver.invoke as never)
    // What each render would see, as a watcher flushed with the renders sees it.
    const seen: [string | undefined, string][] = []
    const stop = watchEffect(() => seen.push([library.resourceRows[0]?.resource_id, frame.state.workingLabel]))
    await library.applyResourceFilters()
    await settle()
    stop()
    expect(seen).toEqual([[undefined, ''], [undefined, 'Loading backup resources'], ['r0', '']])
  })

  it('leaves nothing behind from a reply or failure after a newer request or for another receiver', async () => {
    const frame = makeFrame()
    const { pending, invoke } = deferredInvoke()
    const library = makeLibrary(frame, invoke)
    const page = (offset: number, sort = 'date') => ({ total: 61, offset, next_cursor: `${sort}@${offset + 25}`, resources: [record(offset)] })

    const older = library.loadLibraryResources()
    const newer = library.setResourceKindFilter('photo')
    pending[1]!.resolve(page(0))
    pending[0]!.resolve({ ...page(0, 'stale'), resources: [record(99)] })
    await Promise.all([older, newer])
    expect(library.resourceRows.map((row) => row.resource_id)).toEqual(['r0'])

    const failing = library.loadLibraryResources()
    const replacing = library.loadLibraryResources()
    pending[3]!.resolve(page(0))
    pending[2]!.reject('receiver request failed: timed out')
    await Promise.all([failing, replacing])
    expect([frame.state.errorMessage, frame.issues.state.currentIssue]).toEqual(['', undefined])

    const moved = library.nextResourcePage()
    frame.state.receiverURL = 'https://192.168.1.20:8766'
    pending[4]!.resolve({ ...page(25), resources: [record(25)], next_cursor: 'other@50' })
    await moved
    expect(library.resourceRows.map((row) => row.resource_id)).toEqual(['r0'])
    const failed = library.loadLibraryResources()
    frame.state.receiverURL = 'https://192.168.1.20:8767'
    pending[5]!.reject('receiver request failed: connection refused')
    await failed
    expect(frame.state.errorMessage).toBe('')

    // Clearing the session drops what is in flight; the next space starts empty.
    const cleared = library.loadLibraryResources()
    library.clearMediaLibrarySession()
    pending[6]!.resolve(page(0))
    await cleared
    expect([library.resourceRows, library.resourceTotal, library.resourcePageOffset]).toEqual([[], 0, 0])
  })

  it('shows a failed page through the error handling and keeps the page on screen', async () => {
    const frame = makeFrame()
    const receiver = scriptedReceiver(30)
    const library = makeLibrary(frame, receiver.invoke as never)
    await library.loadLibraryResources()
    receiver.invoke.mockRejectedValueOnce('receiver request failed: timed out')
    await library.nextResourcePage()
    expect(frame.state.errorMessage).not.toBe('')
    expect(library.resourceRows).toHaveLength(25)
  })
})

describe('library summary', () => {
  const summary = {
    backup_root: '/home/ana/Trip',
    verified_resources: 12,
    verified_bytes: 4096,
    device_count: 2,
    latest_upload_at: '2026-07-04T09:05:00Z',
    total_resources: 14,
  }

  function withScriptedParts(frame: ReturnType<typeof makeFrame>, invoke: MediaLibraryOptions['invoke'], extra: Partial<MediaLibraryOptions> = {}) {
    const audit = { summaryLoaded: vi.fn(), summaryFailed: vi.fn(), clear: vi.fn() }
    const thumbnails = { run: vi.fn(), reset: vi.fn() }
    const paired = vi.fn()
    const clearCleanupEvents = vi.fn()
    const library = makeLibrary(frame, invoke, {
      updatePairedDeviceCountFromSnapshot: paired,
      clearCleanupEvents,
      createAudit: (auditFrame, options) => Object.assign(createLibraryAudit(auditFrame, options), audit),
      createThumbnails: (options) => Object.assign(createThumbnailQueue(options), thumbnails),
      ...extra,
    })
    return { library, audit, thumbnails, paired, clearCleanupEvents }
  }

  it('writes the frame values, arms the re-poll, and keeps the last summary when a load fails', async () => {
    const frame = makeFrame()
    const invoke = vi.fn(async () => summary)
    const { library, audit, paired } = withScriptedParts(frame, invoke as never)
    library.desktopStatusCacheState = 'cached'
    library.desktopStatusCachedAt = 'yesterday'
    await library.loadLibrarySummary()
    expect(invoke).toHaveBeenCalledWith('receiver_library_summary', { baseUrl: 'https://192.168.1.20:8765' })
    expect(library).toMatchObject({
      librarySummary: summary,
      backupDirectory: '/home/ana/Trip',
      verifiedResources: 12,
      verifiedBytes: 4096,
      lastUploadAt: '2026-07-04T09:05:00Z',
      desktopStatusCacheState: 'live',
      desktopStatusCachedAt: '',
    })
    expect(paired).toHaveBeenCalledWith(2)
    expect(audit.summaryLoaded).toHaveBeenCalledWith(summary)
    expect(frame.state.notice).toBe('Backup library summary loaded from receiver.')

    invoke.mockRejectedValueOnce('receiver request failed: timed out')
    await library.loadLibrarySummary(false, false)
    expect(audit.summaryFailed).toHaveBeenCalledOnce()
    expect(frame.state.errorMessage).not.toBe('')
    expect(library.librarySummary).toEqual(summary)
  })

  it('drops a summary of the space left behind', async () => {
    const frame = makeFrame()
    const { pending, invoke } = deferredInvoke()
    const { library, audit } = withScriptedParts(frame, invoke)
    const load = library.loadLibrarySummary(false)
    library.clearMediaLibrarySession()
    pending[0]!.resolve(summary)
    await load
    expect([library.librarySummary, library.verifiedResources, audit.summaryLoaded.mock.calls.length]).toEqual([undefined, 0, 0])
  })

  it('stops a refresh whose session was cleared meanwhile', async () => {
    const frame = makeFrame()
    const { pending, invoke } = deferredInvoke()
    const cleanup = vi.fn(async () => {})
    const { library } = withScriptedParts(frame, invoke, { loadCleanupEvents: cleanup })
    const refresh = library.refreshLibrary()
    library.clearMediaLibrarySession()
    frame.state.receiverURL = 'https://192.168.1.20:8766'
    pending[0]!.resolve(summary)
    await refresh
    expect([pending.map((call) => call.name), cleanup.mock.calls.length]).toEqual([['receiver_library_summary'], 0])
  })

  it('refreshes the summary, the page and the cleanup events in turn, and clears everything', async () => {
    const frame = makeFrame()
    const order: string[] = []
    const invoke = vi.fn(async (name: string) => {
      order.push(name)
      return name === 'receiver_library_summary' ? summary : { total: 1, offset: 0, next_cursor: 'date@1', resources: [record(1)] }
    })
    const { library, audit, thumbnails, clearCleanupEvents } = withScriptedParts(frame, invoke as never, {
      loadCleanupEvents: async () => void order.push('cleanup events'),
    })
    await library.refreshLibrary()
    expect(order).toEqual(['receiver_library_summary', 'receiver_library_resources', 'cleanup events'])
    expect([frame.state.notice, frame.state.workingLabel]).toEqual(['', ''])
    expect(thumbnails.run).toHaveBeenCalledOnce()
    Object.assign(library, { selectedResourceStatus: 'failed', selectedResourcePresence: 'removed', selectedResourceKind: 'video', selectedResourceSort: 'size', resourceSearch: 'x' })
    library.clearMediaLibrarySession()
    expect(library).toMatchObject({
      librarySummary: undefined,
      selectedResourceStatus: 'all',
      selectedResourcePresence: 'all',
      selectedResourceKind: 'all',
      selectedResourceSort: 'date',
      resourceSearch: '',
      resourceRows: [],
      resourceTotal: 0,
      resourcePageOffset: 0,
    })
    expect([thumbnails.reset, audit.clear, clearCleanupEvents].map((spy) => spy.mock.calls.length)).toEqual([1, 1, 1])
  })
})

describe('row actions', () => {
  it('copy and open act on the page record, with notices when it lacks a path or a checksum', async () => {
    const openFile = vi.fn(async () => {
      throw 'path does not exist: /photos/2026/07/IMG_1.JPG'
    })
    const frame = makeFrame({ openFilesystemFile: openFile as never })
    const library = makeLibrary(frame, (async () => ({
      total: 2,
      offset: 0,
      next_cursor: null,
      resources: [record(1), { ...record(2), final_path: null, sha256: '' }],
    })) as never)
    await library.loadLibraryResources(false)

    await library.copyMediaLibraryResourceEvidence('r2')
    expect(frame.state.notice).toBe('This resource does not have a finalized backup path yet.')
    await library.copyMediaLibraryResourceChecksum('r2')
    expect(frame.state.notice).toBe('This resource does not have a SHA-256 checksum yet.')
    await library.copyMediaLibraryResourcePath('r1')
    expect(frame.state.notice).toBe('Resource path copied.')
    await library.copyMediaLibraryResourceEvidence('not on this page')
    expect(frame.state.notice).toBe('Resource path copied.')

    await library.openMediaLibraryResourceFile('r1')
    expect(openFile).toHaveBeenCalledWith('/photos/2026/07/IMG_1.JPG')
    expect(frame.issues.state.currentIssue?.kind).toBe('missing-resource')
  })
})

describe('summary follow-up', () => {
  const inputs = (): SummaryFollowUpInputs => ({
    spaceID: 'space-1',
    authorized: true,
    statusLatestUploadAt: '2026-07-04T09:05:00Z',
    statusVerifiedCount: 12,
    receiverUrl: 'https://192.168.1.20:8765',
    summary: { latest_upload_at: '2026-07-04T09:05:00Z', verified_resources: 12 },
  })

  it('loads once, after the screen update, when the status moved past the summary', async () => {
    const now = reactive(inputs())
    const load = vi.fn()
    const stop = watchSummaryFollowUp(() => now, load)
    now.statusVerifiedCount = 13
    expect(load).not.toHaveBeenCalled()
    await nextTick()
    expect(load).toHaveBeenCalledOnce()
    stop()
  })

  it('loads once per change of the status, whatever the summary it loaded answers', async () => {
    const now = reactive(inputs())
    // The summary keeps the last phone upload while the status has a scan's import time.
    const load = vi.fn(() => {
      now.summary = { latest_upload_at: '2026-07-04T09:05:00Z', verified_resources: load.mock.calls.length }
    })
    // Read whole, as the window reads its inputs: the summary is among what the watch sees.
    const stop = watchSummaryFollowUp(() => ({ ...now }), load)
    now.statusLatestUploadAt = '2026-07-04T10:00:00Z'
    for (let tick = 0; tick < 5; tick += 1) await nextTick()
    expect(load).toHaveBeenCalledOnce()
    now.statusVerifiedCount = 14
    for (let tick = 0; tick < 5; tick += 1) await nextTick()
    expect(load).toHaveBeenCalledTimes(2)
    stop()
  })

  it.each<[string, Partial<SummaryFollowUpInputs>]>([
    ['the summary has caught up', { summary: { latest_upload_at: '2026-07-04T09:05:00Z', verified_resources: 13 } }],
    ['not authorized', { authorized: false }],
    ['no upload yet', { statusLatestUploadAt: '' }],
    ['no receiver', { receiverUrl: ' ' }],
    ['no space', { spaceID: '' }],
  ])('stays quiet when %s', async (_name, changes) => {
    const now = reactive(inputs())
    const load = vi.fn()
    const stop = watchSummaryFollowUp(() => now, load)
    Object.assign(now, changes, { statusVerifiedCount: 13 })
    await nextTick()
    Object.assign(now, { statusVerifiedCount: 0, summary: undefined })
    await nextTick()
    expect(load).not.toHaveBeenCalled()
    stop()
  })
})

describe('video preview source', () => {
  it('asks the desktop for the resource on the receiver of the moment and passes its URL or its failure on', async () => {
    const frame = makeFrame()
    const calls: [string, Payload][] = []
    const invoke = vi.fn(async (name: string, payload: Payload = {}) => {
      calls.push([name, payload])
      if (payload.resourceId === 'gone') throw 'verified video is unavailable'
      return `asset://localhost/photos/${payload.resourceId}.MP4`
    })
    const library = makeLibrary(frame, invoke as never)
    await expect(library.loadMediaLibraryVideoPreview('v1')).resolves.toBe('asset://localhost/photos/v1.MP4')
    frame.state.receiverURL = 'https://192.168.1.21:8766'
    await expect(library.loadMediaLibraryVideoPreview('gone')).rejects.toBe('verified video is unavailable')
    expect(calls).toStrictEqual([
      ['receiver_video_preview_source', { baseUrl: 'https://192.168.1.20:8765', resourceId: 'v1' }],
      ['receiver_video_preview_source', { baseUrl: 'https://192.168.1.21:8766', resourceId: 'gone' }],
    ])
  })
})
