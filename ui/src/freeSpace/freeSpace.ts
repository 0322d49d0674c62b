// The cleanup events the free space view reads beside the library's summary,
// their load, the evidence reload and the review action. The photos view and
// the desktop authorization fill the hooks they own.
import { inject, reactive, type InjectionKey } from 'vue'
import { invoke as bridgeInvoke } from '../bridge'
import type { Frame } from '../frame/frame'
import type { BackupSpace } from '../types'
import type { LibrarySummary } from './freeSpaceValues'

export const cleanupEventPageLimit = 20

export interface CleanupEvent {
  resource_summaries: unknown[]
  resource_count?: number
  [key: string]: unknown
}

interface CleanupEventsReply {
  events?: unknown
  total?: number
  total_resources?: unknown
  total_bytes?: number
  media_resource_counts?: Record<string, number> | null
  offset?: number
}

// The window's one library summary, owned by the library.
export interface LibrarySummarySource {
  readonly librarySummary: LibrarySummary | undefined
  readonly backupDirectory: string
  readonly verifiedResources: number
  readonly verifiedBytes: number
  readonly lastUploadAt: string
  loadLibrarySummary: (notify?: boolean, showTask?: boolean) => Promise<void>
}

export interface FreeSpaceOptions {
  invoke?: <T>(name: string, payload?: Record<string, unknown>) => Promise<T>
}

type FrameServices = Pick<
  Frame,
  'state' | 'canUseRuntime' | 'selectedSpace' | 'translate' | 'withOptionalTask' | 'setNotice' | 'clearError' | 'handleError' | 'navigateTo' | 'hooks'
>

const finiteCount = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? Math.max(0, value) : 0)

// The reply's events with their summaries forced to lists, and the resource total:
// the reported one when it is a finite number of at least 0, else the events' sum.
export function readCleanupEvents(reply: CleanupEventsReply) {
  const events: CleanupEvent[] = (Array.isArray(reply.events) ? reply.events : []).map((event) => {
    const record = event !== null && typeof event === 'object' ? (event as Record<string, unknown>) : {}
    return { ...record, resource_summaries: Array.isArray(record.resource_summaries) ? record.resource_summaries : [] }
  })
  const reported = reply.total_resources
  const resourceTotal =
    typeof reported === 'number' && Number.isFinite(reported) && reported >= 0
      ? reported
      : events.reduce((sum, event) => sum + finiteCount(event.resource_count), 0)
  return { events, resourceTotal }
}

export function createFreeSpace(frame: FrameServices, library: LibrarySummarySource, options: FreeSpaceOptions = {}) {
  const invoke = options.invoke ?? bridgeInvoke

  const state = reactive({
    cleanupEventRows: [] as CleanupEvent[],
    cleanupEventTotal: 0,
    cleanupEventResourceTotal: 0,
    cleanupEventTotalBytes: 0,
    cleanupEventMediaCounts: {} as Record<string, number>,
    cleanupEventsLoaded: false,
    cleanupEventPageOffset: 0,
  })

  // Filled by the desktop authorization and the photos view, which own them.
  const hooks = {
    desktopAuthorized: (): boolean => false,
    reconnectBackupSpace: async (_space: BackupSpace | undefined): Promise<void> => {},
    setPhotosLocalStatusChoice: (_choice: string) => {},
    setResourceStatusFilter: async (_status: string, _presence: string): Promise<void> => {},
    exportDiagnostics: async (): Promise<void> => {},
    latestAuditSummary: (): string => '',
    // The status-source text while the desktop status is cached, else empty.
    statusSourceText: (): string => '',
  }

  async function loadCleanupEvents(notify = true, showTask = notify): Promise<void> {
    if (!frame.canUseRuntime) return
    try {
      await frame.withOptionalTask('Loading cleanup events', showTask, async () => {
        const reply = await invoke<CleanupEventsReply>('receiver_cleanup_events', {
          baseUrl: frame.state.receiverURL,
          deviceId: null,
          limit: cleanupEventPageLimit,
          offset: state.cleanupEventPageOffset,
        })
        const { events, resourceTotal } = readCleanupEvents(reply)
        state.cleanupEventRows = events
        state.cleanupEventTotal = finiteCount(reply.total)
        state.cleanupEventResourceTotal = resourceTotal
        state.cleanupEventTotalBytes = finiteCount(reply.total_bytes)
        state.cleanupEventMediaCounts = reply.media_resource_counts ?? {}
        state.cleanupEventPageOffset = finiteCount(reply.offset)
        state.cleanupEventsLoaded = true
        frame.clearError()
        if (notify) frame.setNotice(frame.translate('Cleanup events loaded from receiver.'))
      })
    } catch (error) {
      frame.handleError(error)
    }
  }

  async function reloadEvidence(notify = true): Promise<void> {
    await library.loadLibrarySummary(notify)
    await loadCleanupEvents(notify)
  }

  function clearLibrary() {
    Object.assign(state, {
      cleanupEventRows: [],
      cleanupEventTotal: 0,
      cleanupEventResourceTotal: 0,
      cleanupEventTotalBytes: 0,
      cleanupEventMediaCounts: {},
      cleanupEventsLoaded: false,
      cleanupEventPageOffset: 0,
    })
  }

  async function reviewComputerOnlyMedia(): Promise<void> {
    if (!hooks.desktopAuthorized()) {
      await hooks.reconnectBackupSpace(frame.selectedSpace)
      return
    }
    if (!state.cleanupEventsLoaded) await loadCleanupEvents(false)
    hooks.setPhotosLocalStatusChoice('desktop-only')
    await hooks.setResourceStatusFilter('all', 'removed')
    // Straight to the view: the navigation's refresh would replace the filtered page.
    frame.state.activeView = 'photos'
    frame.setNotice(frame.translate('Showing media reported as removed from iPhone and retained on this computer.'))
  }

  return reactive({ state, library, hooks, loadCleanupEvents, reloadEvidence, clearLibrary, reviewComputerOnlyMedia })
}

export type FreeSpace = ReturnType<typeof createFreeSpace>

export const freeSpaceKey: InjectionKey<FreeSpace> = Symbol('corvanta-free-space')

export function useFreeSpace(): FreeSpace {
  const freeSpace = inject(freeSpaceKey)
  if (!freeSpace) throw new Error('useFreeSpace() outside the frame')
  return freeSpace
}

// Entering the view through the navigation while authorized reloads quietly.
// The library empties the cleanup-event state when its session is cleared.
export function connectFreeSpace(frame: Pick<Frame, 'hooks'>, freeSpace: FreeSpace) {
  frame.hooks.enteringFreeSpace = () => {
    if (freeSpace.hooks.desktopAuthorized()) void freeSpace.reloadEvidence(false)
  }
}
