// The local-status poll: one load at a time, a reply accepted only when its
// signature changed (or when the user asked), and the timer whose period follows
// the page's visibility.
import type { Key } from '../i18n/keys'
import type { BackupSpace, BackupSpaceLocalStatus } from '../types'
import { statusSignature } from './statusSignature'

export const visiblePollPeriod = 1000
export const hiddenPollPeriod = 8000

export interface StatusPollHost {
  canUseRuntime: boolean
  fetchStatuses: () => Promise<BackupSpaceLocalStatus[]>
  spaceCount: () => number
  selectedSpace: () => BackupSpace | undefined
  syncNewSpaces: (ids: string[]) => Promise<void>
  accept: (statuses: Record<string, BackupSpaceLocalStatus>) => void
  setRefreshing: (refreshing: boolean) => void
  withOptionalTask: <T>(label: Key, show: boolean, operation: () => Promise<T>) => Promise<T>
  announceRefreshed: () => void
  clearError: () => void
  handleError: (error: unknown) => void
  ensureSelectedBackupSpaceReceiver: (space: BackupSpace | undefined) => Promise<void>
  visibilityState: () => DocumentVisibilityState
}

export function createStatusPoll(host: StatusPollHost) {
  let inFlight: Promise<void> | undefined
  let lastSignature: string | undefined
  let timer: ReturnType<typeof setInterval> | undefined

  async function run(announce: boolean, show: boolean): Promise<void> {
    if (announce) host.setRefreshing(true)
    try {
      const reply = await host.withOptionalTask('Loading backup space panels', show, host.fetchStatuses)
      await host.syncNewSpaces(reply.map((status) => status.id))
      const signature = statusSignature(reply)
      if (!announce && signature === lastSignature) return
      lastSignature = signature
      host.accept(Object.fromEntries(reply.map((status) => [status.id, status])))
      host.clearError()
      if (announce) host.announceRefreshed()
      void host.ensureSelectedBackupSpaceReceiver(host.selectedSpace())
    } catch (error) {
      host.handleError(error)
    } finally {
      if (announce) host.setRefreshing(false)
    }
  }

  async function loadBackupSpaceLocalStatuses(announce = true, show = false): Promise<void> {
    if (!host.canUseRuntime) return
    if (inFlight) {
      await inFlight
      // Another announced request may have started while this one waited.
      if (!announce) return
      return loadBackupSpaceLocalStatuses(announce, show)
    }
    const load = run(announce, show).finally(() => {
      if (inFlight === load) inFlight = undefined
    })
    inFlight = load
    return load
  }

  function tick() {
    if (host.spaceCount() > 0) void loadBackupSpaceLocalStatuses(false)
  }

  function startBackupSpaceStatusPolling() {
    if (!host.canUseRuntime || timer !== undefined) return
    timer = setInterval(tick, host.visibilityState() === 'visible' ? visiblePollPeriod : hiddenPollPeriod)
  }

  function stopBackupSpaceStatusPolling() {
    clearInterval(timer)
    timer = undefined
  }

  function handleVisibilityChange() {
    if (timer !== undefined) {
      stopBackupSpaceStatusPolling()
      startBackupSpaceStatusPolling()
    }
    if (host.visibilityState() === 'visible' && host.spaceCount() > 0) void loadBackupSpaceLocalStatuses(false)
  }

  return {
    loadBackupSpaceLocalStatuses,
    startBackupSpaceStatusPolling,
    stopBackupSpaceStatusPolling,
    handleVisibilityChange,
    isPolling: () => timer !== undefined,
  }
}
