// The diagnostics operations that the logs view, the progress view, the settings
// page and the issue actions share: recent logs, the complete log export, the
// network and environment checks, the system check, the local network test, the
// system settings panels, and the logs view's 3000 ms poll.
import { effectScope, inject, markRaw, reactive, watch, type InjectionKey } from 'vue'
import { invoke as bridgeInvoke } from '../bridge'
import type { Frame } from '../frame/frame'
import type { BackupSpace } from '../types'
import type { DesktopEnvironmentCheck, LogsExportResult, NetworkPerformanceDiagnostics, RecentLogs } from './records'
import { logsFolderPath } from './logsViewLabels'

export const logsPollInterval = 3000

export type PlatformPanel = 'firewall' | 'disk' | 'energy' | 'wifi'

export interface DiagnosticsOptions {
  invoke?: <T>(name: string, payload?: Record<string, unknown>) => Promise<T>
  clock?: () => number
  isHidden?: () => boolean
}

type FrameServices = Pick<
  Frame,
  | 'state'
  | 'canUseRuntime'
  | 'selectedSpace'
  | 'translate'
  | 'withOptionalTask'
  | 'withTask'
  | 'setNotice'
  | 'clearError'
  | 'handleError'
  | 'statusFor'
  | 'loadStatuses'
  | 'openPath'
  | 'diagnostics'
>

export function createDiagnostics(frame: FrameServices, options: DiagnosticsOptions = {}) {
  const invoke = options.invoke ?? bridgeInvoke
  const clock = options.clock ?? (() => performance.now())
  const isHidden = options.isHidden ?? (() => document.hidden)

  const state = reactive({
    backupSpaceRecentLogWindows: {} as Record<string, RecentLogs>,
    networkPerformanceDiagnostics: undefined as NetworkPerformanceDiagnostics | undefined,
    environmentCheck: undefined as DesktopEnvironmentCheck | undefined,
    receiverRoundTripMs: undefined as number | undefined,
  })
  let environmentRequest: Promise<DesktopEnvironmentCheck> | undefined
  let pollTimer: ReturnType<typeof setInterval> | undefined
  let pollRunning = false

  async function refreshBackupSpaceRecentLogs(space: BackupSpace, notify = true, showTask = notify): Promise<void> {
    if (!frame.canUseRuntime) return
    try {
      await frame.withOptionalTask('Loading recent logs', showTask, async () => {
        const reply = await invoke<RecentLogs>('backup_space_recent_logs', { spaceId: space.id })
        // A reply is replaced whole and never changed, so its lines are read plain
        // rather than through a reactive proxy element by element.
        state.backupSpaceRecentLogWindows = { ...state.backupSpaceRecentLogWindows, [space.id]: markRaw(reply) }
        if (notify) frame.setNotice(frame.translate('Recent logs loaded: {count} line(s).', { count: reply.line_count }))
        frame.clearError()
      })
    } catch (error) {
      frame.handleError(error)
    }
  }

  async function exportBackupSpaceLogs(space: BackupSpace): Promise<void> {
    if (!frame.canUseRuntime) return
    try {
      await frame.withTask('Exporting complete log', async () => {
        const reply = await invoke<LogsExportResult | null>('export_backup_space_logs', { spaceId: space.id })
        if (reply) frame.setNotice(frame.translate('Complete log exported: {count} line(s).', { count: reply.line_count }))
        frame.clearError()
      })
    } catch (error) {
      frame.handleError(error)
    }
  }

  async function refreshNetworkPerformanceDiagnostics(notify = true, showTask = notify): Promise<void> {
    if (!frame.canUseRuntime) return
    try {
      await frame.withOptionalTask('Checking Wi-Fi performance', showTask, async () => {
        const reply = await invoke<NetworkPerformanceDiagnostics>('network_performance_diagnostics')
        state.networkPerformanceDiagnostics = reply
        frame.diagnostics.networkCheck = {
          ethernet: reply.connection_type === 'ethernet',
          interfaceName: reply.active_interface ?? undefined,
          band: reply.wifi_band ?? undefined,
        }
        frame.clearError()
        if (notify) frame.setNotice(frame.translate('Wi-Fi performance checked.'))
      })
    } catch (error) {
      frame.handleError(error)
    }
  }

  // Concurrent callers share the one running request.
  function environmentCheckRequest(): Promise<DesktopEnvironmentCheck> {
    environmentRequest ??= invoke<DesktopEnvironmentCheck>('desktop_environment_check', {
      baseUrl: frame.state.receiverURL,
    }).finally(() => {
      environmentRequest = undefined
    })
    return environmentRequest
  }

  async function runDesktopEnvironmentCheck(notify = true, showTask = notify): Promise<boolean> {
    if (!frame.canUseRuntime) return false
    try {
      return await frame.withOptionalTask('Checking desktop environment', showTask, async () => {
        const reply = await environmentCheckRequest()
        if (JSON.stringify(reply) !== JSON.stringify(state.environmentCheck)) state.environmentCheck = reply
        frame.diagnostics.environmentChecked = true
        if (notify) {
          frame.setNotice(
            frame.translate(
              reply.receiver_reachable
                ? 'Desktop environment checked. Receiver is reachable.'
                : 'Desktop environment checked. Receiver needs attention.',
            ),
          )
        }
        frame.clearError()
        return true
      })
    } catch (error) {
      frame.handleError(error)
      return false
    }
  }

  async function runSystemCheck(): Promise<void> {
    const space = frame.selectedSpace
    if (!space) return
    await runDesktopEnvironmentCheck(true, true)
    await refreshNetworkPerformanceDiagnostics(false)
    await frame.loadStatuses()
    await refreshBackupSpaceRecentLogs(space, true, true)
    frame.setNotice(frame.translate('System check completed for this backup space.'))
  }

  async function runLocalNetworkTest(): Promise<void> {
    await refreshNetworkPerformanceDiagnostics(false)
    await frame.loadStatuses()
    const url = (frame.statusFor(frame.selectedSpace)?.receiver_url ?? '').trim()
    if (url === '') {
      state.receiverRoundTripMs = undefined
      frame.setNotice(frame.translate('Receiver is not reachable.'))
      return
    }
    if (!frame.canUseRuntime) return
    const started = clock()
    try {
      await invoke('receiver_probe', { baseUrl: url })
      state.receiverRoundTripMs = Math.max(1, Math.round(clock() - started))
      frame.setNotice(frame.translate('Local network path checked.'))
    } catch (error) {
      state.receiverRoundTripMs = undefined
      frame.handleError(error)
    }
  }

  async function openPlatformSettingsPanel(panel: PlatformPanel): Promise<void> {
    if (!frame.canUseRuntime) return
    try {
      await frame.withTask('Opening system settings', () => invoke('open_platform_settings', { panel }))
      frame.clearError()
    } catch (error) {
      frame.handleError(error)
    }
  }

  const openLogsFolder = (space: BackupSpace) => frame.openPath('logs folder', logsFolderPath(space))

  const inLogsView = () => frame.state.activeView === 'logs' && frame.selectedSpace !== undefined

  async function pollTick(): Promise<void> {
    const space = frame.selectedSpace
    if (!inLogsView() || !space || isHidden() || pollRunning) return
    pollRunning = true
    try {
      await refreshBackupSpaceRecentLogs(space, false, false)
    } finally {
      pollRunning = false
    }
  }

  function stopLogsViewPolling() {
    clearInterval(pollTimer)
    pollTimer = undefined
  }

  function startLogsViewPolling() {
    stopLogsViewPolling()
    if (!inLogsView()) return
    void runDesktopEnvironmentCheck(false)
    void refreshNetworkPerformanceDiagnostics(false)
    void pollTick()
    pollTimer = setInterval(() => void pollTick(), logsPollInterval)
  }

  const scope = effectScope()
  scope.run(() => {
    watch([() => frame.state.activeView, () => frame.state.selectedID], startLogsViewPolling)
  })

  function unmount() {
    stopLogsViewPolling()
    scope.stop()
  }

  return reactive({
    state,
    refreshBackupSpaceRecentLogs,
    exportBackupSpaceLogs,
    refreshNetworkPerformanceDiagnostics,
    runDesktopEnvironmentCheck,
    runSystemCheck,
    runLocalNetworkTest,
    openPlatformSettingsPanel,
    openLogsFolder,
    startLogsViewPolling,
    stopLogsViewPolling,
    unmount,
  })
}

export type Diagnostics = ReturnType<typeof createDiagnostics>

export const diagnosticsKey: InjectionKey<Diagnostics> = Symbol('corvanta-diagnostics')

export function useDiagnostics(): Diagnostics {
  const diagnostics = inject(diagnosticsKey)
  if (!diagnostics) throw new Error('useDiagnostics() outside the frame')
  return diagnostics
}

// The frame's named points that these operations fill: the issue actions, the
// space change and the system settings panels all go through this one set.
export function connectDiagnostics(frame: Pick<Frame, 'hooks'>, diagnostics: Diagnostics) {
  frame.hooks.runDesktopEnvironmentCheck = () => void diagnostics.runDesktopEnvironmentCheck(true)
  frame.hooks.runSystemCheck = () => void diagnostics.runSystemCheck()
  frame.hooks.refreshRecentLogs = (space) => void diagnostics.refreshBackupSpaceRecentLogs(space, false)
  frame.hooks.exportBackupSpaceLogs = (space) => void diagnostics.exportBackupSpaceLogs(space)
  frame.hooks.refreshNetworkPerformanceDiagnostics = () => void diagnostics.refreshNetworkPerformanceDiagnostics(false)
  frame.hooks.openPlatformSettingsPanel = (panel) => diagnostics.openPlatformSettingsPanel(panel as PlatformPanel)
}
