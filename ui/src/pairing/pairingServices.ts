// The connection dialog and the Desktop session built over the frame, with the
// frame's hooks they answer and the watches that keep them current.
import { nextTick, watch } from 'vue'
import { friendlyError } from '../frame/errors'
import type { Frame } from '../frame/frame'
import { spaceDeviceConnected } from '../frame/labels'
import { isReceiving } from '../frame/progress'
import type { BackupSpace } from '../types'
import { createConnectionDialog, type ConnectionDialog } from './connectionDialog'
import { createDesktopSession } from './desktopSession'
import { pairingCommands, type PairingCommands } from './pairingCommands'

export interface PairingServiceOptions {
  commands?: PairingCommands
  closeContextMenu: () => void
  focusOverviewTab: () => void
  showTestResult: () => void
  // The library's refresh after an authorization and its clearing after a failed one.
  refreshLibrary: () => Promise<void>
  clearLibrarySession: () => void
}

export function createPairingServices(frame: Frame, options: PairingServiceOptions) {
  const commands = options.commands ?? pairingCommands

  function onConnectionComplete(space: BackupSpace) {
    frame.selectSpace(space)
    frame.navigateTo('overview')
    frame.setNotice(frame.translate('iOS device connected'))
    void nextTick(() => {
      if (!document.activeElement || document.activeElement === document.body) options.focusOverviewTab()
    })
  }

  const dialog: ConnectionDialog = createConnectionDialog({
    pairing: frame.state,
    spaces: () => frame.spaces,
    selectedSpace: () => frame.selectedSpace,
    statusFor: frame.statusFor,
    loadStatuses: () => frame.loadStatuses(),
    startReceiver: (space) => frame.startBackupSpaceReceiver(space, true),
    refreshNetworkDiagnostics: () => frame.hooks.refreshNetworkPerformanceDiagnostics(),
    selectSpace: frame.selectSpace,
    onConnectionComplete,
    closeContextMenu: options.closeContextMenu,
    translate: frame.translate,
    withTask: frame.withTask,
    nowTimestamp: frame.nowTimestamp,
    formatTimestamp: frame.formatTimestamp,
    friendlyError,
    setNotice: frame.setNotice,
    clearError: frame.clearError,
    handleError: (error) => frame.handleError(error),
    copyText: frame.copyText,
    commands,
    showTestResult: options.showTestResult,
  })

  const session = createDesktopSession({
    pairing: frame.state,
    commands,
    canUseRuntime: frame.canUseRuntime,
    selectedSpace: () => frame.selectedSpace,
    statusFor: frame.statusFor,
    translate: frame.translate,
    withTask: frame.withTask,
    setNotice: frame.setNotice,
    clearError: frame.clearError,
    handleError: (error) => frame.handleError(error),
    loadStatuses: () => frame.loadStatuses(),
    startReceiver: (space) => frame.startBackupSpaceReceiver(space, true),
    refreshLibrary: options.refreshLibrary,
    clearLibrarySession: options.clearLibrarySession,
    dialog: {
      open: () => dialog.state.open,
      space: () => dialog.dialogSpace,
      afterDisconnect: () => {
        dialog.resetTest()
        dialog.clearPairing()
      },
      refresh: () => dialog.refreshConnectionDialog(),
    },
  })

  frame.hooks.openConnectionDialog = (space) => dialog.openConnectionDialog(space, 'details')
  frame.hooks.refreshPairing = (space) => {
    if (dialog.state.open) void dialog.refreshPairingQRCodeOnly()
    else if (space) dialog.openConnectionDialog(space, 'details')
  }
  frame.hooks.refreshConnectionTest = (space) => void dialog.runConnectionTest(space)
  frame.hooks.resetReceiverAuthorization = () => session.resetReceiverAuthorization()
  // Called once the receiver was ensured; a start that failed has been reported already.
  frame.hooks.authorizeBackupSpaceDesktop = (space) => {
    if (!frame.statusFor(space)?.receiver_running) return
    if (session.state.desktopAuthorized && session.state.desktopAuthorizedBackupSpaceID === space.id) return
    void session.authorizeBackupSpaceDesktop(space.id)
  }

  // Folder access is checked at once whenever the dialog's space or device
  // changes: a key of those, not a fresh array, so that a status poll with the
  // same values checks nothing.
  watch(
    () => JSON.stringify([dialog.state.open, dialog.state.open ? dialog.dialogSpace?.id : '', frame.statusFor(dialog.dialogSpace)?.device_id ?? '']),
    () => void session.checkDirectoryAccess(),
    { flush: 'sync' },
  )

  const deviceRecentlyActive = (space: BackupSpace) => {
    const status = frame.statusFor(space)
    return isReceiving(status) || spaceDeviceConnected(status)
  }

  function unmount() {
    dialog.dispose()
    session.unmount()
  }

  return { dialog, session, deviceRecentlyActive, unmount }
}
