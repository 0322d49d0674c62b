// The library of the selected backup space, one for the window: its summary,
// the current page of resources with its filters and page cursors, the row
// actions, and the thumbnail queue and audits it composes. The free space view,
// the overview and the desktop authorization read and call it.
import { computed, markRaw, reactive, toRefs, watch } from 'vue'
import { invoke as bridgeInvoke } from '../bridge'
import type { Frame } from '../frame/frame'
import type { LibrarySummary } from '../freeSpace/freeSpaceValues'
import { createLibraryAudit } from './libraryAudit'
import { finalPath, libraryRow, resourceDisplayPath, resourceEvidenceSummary, type RowContext } from './libraryRows'
import { createThumbnailQueue } from './thumbnails'
import type { ResourceRecord } from './types'

export const resourcePageLimit = 25

export type ResourceStatusFilter = 'all' | 'verified' | 'uploading' | 'pending' | 'failed'
export type ResourcePresenceFilter = 'all' | 'computer_only' | 'removed'
export type ResourceKindFilter = 'all' | 'photo' | 'video'
export type ResourceSort = 'date' | 'size' | 'received'

// The receiver's summary; a key of another type counts as absent.
export interface LibrarySummaryReply extends LibrarySummary {
  backup_root?: unknown
  device_count?: unknown
  latest_upload_at?: unknown
  verified_files?: unknown
  media_discovery?: unknown
}

interface ResourcePageReply {
  total?: unknown
  offset?: unknown
  next_cursor?: unknown
  resources?: unknown
}

type Invoke = <T>(name: string, payload?: Record<string, unknown>) => Promise<T>

export type LibraryFrame = Pick<
  Frame,
  | 'state'
  | 'canUseRuntime'
  | 'selectedSpace'
  | 'translate'
  | 'withTask'
  | 'withOptionalTask'
  | 'setNotice'
  | 'clearError'
  | 'handleError'
  | 'reportAuditFailure'
  | 'openPath'
  | 'copyText'
  | 'formatBytes'
  | 'identifierStoredLabel'
  | 'pairedDeviceKindLabel'
>

export interface MediaLibraryOptions {
  invoke?: Invoke
  // The free space view's cleanup events: the last step of a refresh, and emptied with the library.
  loadCleanupEvents?: () => Promise<void>
  clearCleanupEvents?: () => void
  // The Desktop session's paired-phone count, fed from the summary's device count.
  updatePairedDeviceCountFromSnapshot?: (count: number) => void
  createThumbnails?: typeof createThumbnailQueue
  createAudit?: typeof createLibraryAudit
}

const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? Math.max(0, value) : 0)
const text = (value: unknown) => (typeof value === 'string' ? value : '')
const orNull = (value: string) => (value === 'all' ? null : value)

export function createMediaLibrary(frame: LibraryFrame, options: MediaLibraryOptions = {}) {
  const invoke = options.invoke ?? bridgeInvoke

  const state = reactive({
    librarySummary: undefined as LibrarySummaryReply | undefined,
    selectedResourceStatus: 'all' as string,
    selectedResourcePresence: 'all' as string,
    selectedResourceKind: 'all' as string,
    selectedResourceSort: 'date' as string,
    resourceSearch: '',
    resourceRows: [] as ResourceRecord[],
    resourceTotal: 0,
    resourcePageOffset: 0,
    // The frame values a summary load writes.
    backupDirectory: '',
    verifiedResources: 0,
    verifiedBytes: 0,
    lastUploadAt: '',
    desktopStatusCacheState: 'live' as 'live' | 'cached',
    desktopStatusCachedAt: '',
  })

  // Page cursors by the offset they lead to. They belong to the query they were
  // recorded with: the receiver would apply another query's keyset blindly.
  const cursors = new Map<number, string>()
  let cursorQuery: string | null = null
  let requestCounter = 0
  // Raised by clearing: a summary or a refresh of the space left behind ends there.
  let sessionGeneration = 0

  const pageRecords = () => state.resourceRows
  const thumbnails = (options.createThumbnails ?? createThumbnailQueue)({
    invoke: options.invoke,
    inShell: () => frame.canUseRuntime,
    pageRecords,
  })

  // The URL the page may play a verified video from, as the desktop grants it
  // for the receiver of the moment; the view never builds one. A failure rejects.
  async function loadMediaLibraryVideoPreview(resourceId: string): Promise<string> {
    if (!frame.canUseRuntime) return ''
    const source = await invoke<unknown>('receiver_video_preview_source', { baseUrl: frame.state.receiverURL, resourceId })
    return typeof source === 'string' ? source : ''
  }

  function resourceFilterPayload() {
    const query = state.resourceSearch.trim()
    return {
      status: orNull(state.selectedResourceStatus),
      devicePresence: orNull(state.selectedResourcePresence),
      resourceKind: orNull(state.selectedResourceKind),
      sort: state.selectedResourceSort,
      deviceId: null,
      query: query === '' ? null : query,
      offset: state.resourcePageOffset,
    }
  }

  async function loadLibrarySummary(notify = true, showTask = notify): Promise<void> {
    if (!frame.canUseRuntime) return
    const generation = sessionGeneration
    const baseUrl = frame.state.receiverURL
    const current = () => generation === sessionGeneration && baseUrl === frame.state.receiverURL
    try {
      await frame.withOptionalTask('Loading library summary', showTask, async () => {
        const reply = await invoke<LibrarySummaryReply>('receiver_library_summary', { baseUrl })
        if (!current()) return
        state.librarySummary = reply
        if (typeof reply.backup_root === 'string') state.backupDirectory = reply.backup_root
        state.verifiedResources = count(reply.verified_resources)
        state.verifiedBytes = count(reply.verified_bytes)
        options.updatePairedDeviceCountFromSnapshot?.(count(reply.device_count))
        state.lastUploadAt = text(reply.latest_upload_at)
        state.desktopStatusCacheState = 'live'
        state.desktopStatusCachedAt = ''
        audit.summaryLoaded(reply)
        frame.clearError()
        if (notify) frame.setNotice(frame.translate('Backup library summary loaded from receiver.'))
      })
    } catch (error) {
      if (!current()) return
      audit.summaryFailed()
      frame.handleError(error)
    }
  }

  // The page at `offset` (by default the one shown). The shown page, its offset
  // and its labels stay until the reply is there, so that the new page replaces
  // them in one render.
  async function loadLibraryResources(notify = true, showTask = notify, offset = state.resourcePageOffset): Promise<void> {
    if (!frame.canUseRuntime) return
    requestCounter += 1
    const request = requestCounter
    const baseUrl = frame.state.receiverURL
    const filters = { ...resourceFilterPayload(), offset }
    if (filters.query !== cursorQuery) {
      cursors.clear()
      cursorQuery = filters.query
    }
    const payload = {
      baseUrl,
      status: filters.status,
      devicePresence: filters.devicePresence,
      resourceKind: filters.resourceKind,
      sort: filters.sort,
      deviceId: null,
      query: filters.query,
      limit: resourcePageLimit,
      offset: filters.offset,
      cursor: cursors.get(filters.offset) ?? null,
    }
    const current = () => request === requestCounter && baseUrl === frame.state.receiverURL
    try {
      await frame.withOptionalTask('Loading backup resources', showTask, async (end) => {
        const reply = await invoke<ResourcePageReply>('receiver_library_resources', payload)
        if (!current()) return
        end()
        const rows = Array.isArray(reply.resources) ? (reply.resources as ResourceRecord[]) : []
        // Replaced whole and never changed in place: kept raw, so that building the
        // rows and the thumbnails reads plain objects instead of tracking each field.
        state.resourceRows = markRaw(rows)
        state.resourceTotal = count(reply.total)
        state.resourcePageOffset = count(reply.offset)
        const nextOffset = state.resourcePageOffset + rows.length
        if (typeof reply.next_cursor === 'string' && reply.next_cursor !== '' && nextOffset < state.resourceTotal) {
          cursors.set(nextOffset, reply.next_cursor)
        }
        thumbnails.run()
        frame.clearError()
        if (notify) frame.setNotice(frame.translate('Backup resources loaded from receiver.'))
      })
    } catch (error) {
      if (current()) frame.handleError(error)
    }
  }

  const audit = (options.createAudit ?? createLibraryAudit)(frame, {
    invoke: options.invoke,
    pageRecords,
    filterPayload: resourceFilterPayload,
    reloadSummary: () => loadLibrarySummary(false, false),
    reloadPage: () => loadLibraryResources(false, false),
  })

  // One step after the other; a session cleared meanwhile (another space) stops
  // the rest, which would reach the new receiver before its authorization.
  async function refreshLibrary(): Promise<void> {
    const generation = sessionGeneration
    await loadLibrarySummary(false)
    if (generation !== sessionGeneration) return
    await loadLibraryResources(false)
    if (generation !== sessionGeneration) return
    await options.loadCleanupEvents?.()
  }

  // A new filter, kind, sort or search starts at the first page without cursors.
  function reloadFromStart(): Promise<void> {
    cursors.clear()
    return loadLibraryResources(true, true, 0)
  }

  function setResourceStatusFilter(status: string, presence = 'all'): Promise<void> {
    state.selectedResourceStatus = status
    state.selectedResourcePresence = presence
    return reloadFromStart()
  }

  function setResourceKindFilter(kind: string): Promise<void> {
    state.selectedResourceKind = kind
    return reloadFromStart()
  }

  function setResourceSort(sort: string): Promise<void> {
    state.selectedResourceSort = sort
    return reloadFromStart()
  }

  const applyResourceFilters = () => reloadFromStart()

  function clearResourceFilters(): Promise<void> {
    state.selectedResourceStatus = 'all'
    state.selectedResourcePresence = 'all'
    state.selectedResourceKind = 'all'
    state.resourceSearch = ''
    return reloadFromStart()
  }

  const canPreviousResourcePage = computed(() => state.resourcePageOffset > 0)
  const canNextResourcePage = computed(() => state.resourcePageOffset + state.resourceRows.length < state.resourceTotal)

  async function previousResourcePage(): Promise<void> {
    if (!canPreviousResourcePage.value) return
    await loadLibraryResources(true, true, Math.max(state.resourcePageOffset - resourcePageLimit, 0))
  }

  async function nextResourcePage(): Promise<void> {
    if (!canNextResourcePage.value) return
    await loadLibraryResources(true, true, state.resourcePageOffset + resourcePageLimit)
  }

  function rowContext(): RowContext {
    return {
      translate: frame.translate,
      formatBytes: frame.formatBytes,
      identifierStoredLabel: frame.identifierStoredLabel,
      pairedDeviceKindLabel: frame.pairedDeviceKindLabel,
      spacePath: frame.selectedSpace?.path ?? '',
      auditedResourceID: audit.auditedResourceID,
    }
  }

  const rows = computed(() => {
    const context = rowContext()
    return state.resourceRows.map((record) => libraryRow(record, context))
  })

  const recordOf = (resourceId: string) => state.resourceRows.find((record) => record.resource_id === resourceId)
  const displayPath = (record: ResourceRecord) => resourceDisplayPath(finalPath(record), frame.selectedSpace?.path ?? '', frame.translate)
  const resourceFacts = (record: ResourceRecord) => ({ name: text(record.filename), path: displayPath(record) })
  const notFinalized = () => frame.setNotice(frame.translate('This resource does not have a finalized backup path yet.'))

  async function copyMediaLibraryResourceEvidence(resourceId: string): Promise<void> {
    const record = recordOf(resourceId)
    if (!record) return
    if (finalPath(record) === '') return notFinalized()
    await frame.copyText('Backup evidence summary', resourceEvidenceSummary(record, rowContext()))
  }

  async function copyMediaLibraryResourcePath(resourceId: string): Promise<void> {
    const record = recordOf(resourceId)
    if (!record) return
    if (finalPath(record) === '') return notFinalized()
    await frame.copyText('Resource path', displayPath(record))
  }

  async function copyMediaLibraryResourceChecksum(resourceId: string): Promise<void> {
    const record = recordOf(resourceId)
    if (!record) return
    const checksum = text(record.sha256).trim()
    if (checksum === '') return frame.setNotice(frame.translate('This resource does not have a SHA-256 checksum yet.'))
    await frame.copyText('SHA-256 checksum', checksum)
  }

  async function openMediaLibraryResource(resourceId: string): Promise<void> {
    const record = recordOf(resourceId)
    if (!record) return
    if (finalPath(record) === '') return notFinalized()
    await frame.openPath('resource folder', finalPath(record), 'folder', resourceFacts(record))
  }

  async function openMediaLibraryResourceFile(resourceId: string): Promise<void> {
    const record = recordOf(resourceId)
    if (!record) return
    if (finalPath(record) === '') return notFinalized()
    await frame.openPath('original media file', finalPath(record), 'file', resourceFacts(record))
  }

  function clearMediaLibrarySession() {
    requestCounter += 1
    sessionGeneration += 1
    Object.assign(state, {
      librarySummary: undefined,
      selectedResourceStatus: 'all',
      selectedResourcePresence: 'all',
      selectedResourceKind: 'all',
      selectedResourceSort: 'date',
      resourceSearch: '',
      resourceRows: [],
      resourceTotal: 0,
      resourcePageOffset: 0,
      verifiedResources: 0,
      verifiedBytes: 0,
      lastUploadAt: '',
    })
    cursors.clear()
    cursorQuery = null
    thumbnails.reset()
    options.clearCleanupEvents?.()
    // Stops a running audit and the scan re-poll as well.
    audit.clear()
  }

  function unmount() {
    audit.unmount()
  }

  return reactive({
    ...toRefs(state),
    canPreviousResourcePage,
    canNextResourcePage,
    rows,
    resourceFilterPayload,
    loadLibrarySummary,
    loadLibraryResources,
    refreshLibrary,
    setResourceStatusFilter,
    setResourceKindFilter,
    setResourceSort,
    applyResourceFilters,
    clearResourceFilters,
    previousResourcePage,
    nextResourcePage,
    copyMediaLibraryResourceEvidence,
    copyMediaLibraryResourcePath,
    copyMediaLibraryResourceChecksum,
    openMediaLibraryResource,
    openMediaLibraryResourceFile,
    clearMediaLibrarySession,
    unmount,
    // The thumbnail queue's side.
    resourceThumbnail: (resourceId: string) => thumbnails.resourceThumbnail(resourceId),
    setVisibleResourceThumbnails: (ids: string[]) => thumbnails.setVisibleResourceThumbnails(ids),
    loadMediaLibraryPhotoPreview: (resourceId: string) => thumbnails.loadMediaLibraryPhotoPreview(resourceId),
    loadMediaLibraryVideoPreview,
    thumbnailCacheSize: computed(() => thumbnails.cacheSize),
    // The audits' side.
    latestAuditSummary: computed(() => audit.latestAuditSummary),
    isLibraryAuditRunning: computed(() => audit.isLibraryAuditRunning),
    auditedResourceID: computed(() => audit.auditedResourceID),
    latestDiagnosticPath: computed(() => audit.latestDiagnosticPath),
    auditMediaLibraryResource: (resourceId: string) => audit.auditMediaLibraryResource(resourceId),
    auditLibrary: () => audit.auditLibrary(),
    cancelLibraryAudit: () => audit.cancelLibraryAudit(),
    refreshLibraryDiscovery: () => audit.refreshLibraryDiscovery(),
    cancelLibraryDiscovery: () => audit.cancelLibraryDiscovery(),
    exportDiagnostics: () => audit.exportDiagnostics(),
  })
}

export type MediaLibrary = ReturnType<typeof createMediaLibrary>

export interface SummaryFollowUpInputs {
  spaceID: string
  authorized: boolean
  statusLatestUploadAt: string
  statusVerifiedCount: number
  receiverUrl: string
  summary: LibrarySummaryReply | undefined
}

// The summary follows the status poll: a newer upload or another verified count
// on an authorized space loads it quietly once the screen has been updated. It
// loads once per change of the watched values: a summary that answers other
// values than the status (its upload time is the index's, a scan's import is
// not in it) must not set off another load.
export function watchSummaryFollowUp(inputs: () => SummaryFollowUpInputs, load: () => void) {
  return watch(
    () => {
      const now = inputs()
      return JSON.stringify([now.spaceID, now.authorized, now.statusLatestUploadAt, now.statusVerifiedCount])
    },
    () => {
      const now = inputs()
      if (now.spaceID === '' || !now.authorized || now.statusLatestUploadAt === '' || !(now.statusVerifiedCount > 0)) return
      if (now.receiverUrl.trim() === '') return
      const summary = now.summary
      if (summary?.latest_upload_at === now.statusLatestUploadAt && summary?.verified_resources === now.statusVerifiedCount) return
      load()
    },
    { flush: 'post' },
  )
}
