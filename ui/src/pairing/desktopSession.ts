// The Desktop session of the selected space: its authorization on the space's
// receiver, the device list and the paired-phone count, the disconnect with its
// confirmation, and the managed folder access of the connection dialog.
import { computed, reactive } from 'vue'
import type { Key } from '../i18n/keys'
import type { TranslationParams } from '../i18n/translate'
import type { BackupSpace, BackupSpaceLocalStatus } from '../types'
import type { DeviceEntry, PairingCommands } from './pairingCommands'

export const desktopClientID = 'desktop-ui'
export const isPhoneBackupDevice = (entry: DeviceEntry) => (entry.client_device_id ?? '').trim() !== desktopClientID
export const phoneDeviceRows = (rows: DeviceEntry[]) => rows.filter(isPhoneBackupDevice)

export type DirectoryOperation = 'check' | 'grant' | 'revoke'
export type DirectoryAccess =
  | { kind: 'unavailable' }
  | { kind: 'busy'; operation: DirectoryOperation }
  | { kind: 'ready'; supported: boolean; rootName: string | undefined }
  | { kind: 'error'; operation: DirectoryOperation }

export function parseDirectoryAccess(answer: unknown): { supported: boolean; rootName: string | undefined } {
  if (answer && typeof answer === 'object' && !Array.isArray(answer)) {
    const record = answer as Record<string, unknown>
    const root = record.root_name
    const rootOK = root === undefined || root === null || (typeof root === 'string' && root.trim() !== '')
    if (typeof record.supported === 'boolean' && rootOK) {
      return { supported: record.supported, rootName: typeof root === 'string' ? root : undefined }
    }
  }
  throw new Error('Invalid backup directory access status')
}

export interface PendingDisconnect {
  spaceID: string
  spaceName: string
  clientDeviceID: string
  clientDeviceName: string | undefined
}

export interface DesktopSessionHost {
  pairing: { receiverURL: string }
  commands: PairingCommands
  canUseRuntime: boolean
  selectedSpace: () => BackupSpace | undefined
  statusFor: (space: BackupSpace | undefined) => BackupSpaceLocalStatus | undefined
  translate: (text: Key, params?: TranslationParams) => string
  withTask: <T>(label: Key, operation: () => Promise<T>) => Promise<T>
  setNotice: (text: string) => void
  clearError: () => void
  handleError: (error: unknown) => void
  loadStatuses: () => Promise<void>
  startReceiver: (space: BackupSpace) => Promise<void>
  // The library's refresh after an authorization and its clearing after a failed one.
  refreshLibrary: () => Promise<void>
  clearLibrarySession: () => void
  // The connection dialog: its space, whether it is open, and what a disconnect does to it.
  dialog: {
    open: () => boolean
    space: () => BackupSpace | undefined
    afterDisconnect: (spaceID: string) => void
    refresh: () => Promise<void>
  }
}

export function createDesktopSession(host: DesktopSessionHost) {
  const state = reactive({
    desktopAuthorized: false,
    desktopAuthorizedBackupSpaceID: '',
    deviceRows: [] as DeviceEntry[],
    receiverDevicesLoaded: false,
    pairedDevices: 0,
    pendingDisconnect: undefined as PendingDisconnect | undefined,
    directoryAccess: { kind: 'unavailable' } as DirectoryAccess,
  })
  let authorizationGeneration = 0
  let accessGeneration = 0
  let accessChanging = false
  const phones = computed(() => phoneDeviceRows(state.deviceRows))

  const optionalTask = <T>(label: Key, show: boolean, operation: () => Promise<T>) =>
    show ? host.withTask(label, operation) : operation()

  function resetReceiverAuthorization() {
    authorizationGeneration += 1
    state.desktopAuthorized = false
    state.desktopAuthorizedBackupSpaceID = ''
    state.deviceRows = []
    state.receiverDevicesLoaded = false
    state.pairedDevices = 0
  }

  async function loadReceiverDevices(notify = true, showTask = notify): Promise<void> {
    try {
      await optionalTask('Loading paired devices', showTask, async () => {
        const reply = await host.commands.receiverDevices(host.pairing.receiverURL)
        state.deviceRows = Array.isArray(reply?.devices) ? reply.devices : []
        state.receiverDevicesLoaded = true
        state.pairedDevices = phones.value.length
        host.clearError()
        if (notify) host.setNotice(host.translate('Paired devices loaded from receiver.'))
      })
    } catch (error) {
      host.handleError(error)
    }
  }

  function updatePairedDeviceCountFromSnapshot(count: number) {
    state.pairedDevices = state.receiverDevicesLoaded ? phones.value.length : count
  }

  async function authorizeBackupSpaceDesktop(spaceID: string, notify = false, showTask = notify): Promise<void> {
    const id = spaceID.trim()
    if (id === '') return
    authorizationGeneration += 1
    const generation = authorizationGeneration
    try {
      await optionalTask('Authorizing desktop UI', showTask, async () => {
        const reply = await host.commands.authorizeDesktop(id)
        if (generation !== authorizationGeneration) return
        state.desktopAuthorized = true
        state.desktopAuthorizedBackupSpaceID = id
        host.pairing.receiverURL = reply.base_url
        host.clearError()
        if (notify) host.setNotice(host.translate('Desktop UI authorized. The receiver token stays inside this desktop session.'))
        await loadReceiverDevices(false, false)
        if (generation !== authorizationGeneration) return
        await host.refreshLibrary()
      })
    } catch (error) {
      if (generation !== authorizationGeneration) return
      resetReceiverAuthorization()
      host.clearLibrarySession()
      host.handleError(error)
    }
  }

  async function reconnectBackupSpace(): Promise<void> {
    const space = host.selectedSpace()
    if (!space) {
      host.setNotice(host.translate('Choose a backup space first.'))
      return
    }
    await host.startReceiver(space)
    if (host.selectedSpace()?.id !== space.id) return
    await authorizeBackupSpaceDesktop(space.id, true, true)
    if (state.desktopAuthorized && state.desktopAuthorizedBackupSpaceID === space.id) {
      host.setNotice(host.translate('Local backup service reconnected. Photos, videos, and verification records are up to date.'))
    }
  }

  function requestDisconnectBackupSpace(space: BackupSpace) {
    const status = host.statusFor(space)
    const id = (status?.device_id ?? '').trim()
    if (id === '') {
      host.setNotice(host.translate('No paired iOS device loaded for this backup space.'))
      return
    }
    const name = (status?.device_name ?? '').trim()
    state.pendingDisconnect = { spaceID: space.id, spaceName: space.name, clientDeviceID: id, clientDeviceName: name || undefined }
  }

  function cancelDisconnectBackupSpace() {
    state.pendingDisconnect = undefined
  }

  async function confirmDisconnectBackupSpace(): Promise<void> {
    const request = state.pendingDisconnect
    state.pendingDisconnect = undefined
    if (!request) return
    try {
      await host.withTask('Disconnecting backup space', async () => {
        const reply = await host.commands.revokeDevice(request.spaceID, request.clientDeviceID)
        host.setNotice(host.translate(reply?.revoked === true ? 'Backup space disconnected.' : 'Backup space was already disconnected.'))
        if (host.dialog.space()?.id === request.spaceID) host.dialog.afterDisconnect(request.spaceID)
        host.clearError()
        await host.loadStatuses()
        if (host.dialog.open() && host.dialog.space()?.id === request.spaceID) await host.dialog.refresh()
      })
    } catch (error) {
      host.handleError(error)
    }
  }

  function requestArguments(): { spaceId: string; clientDeviceId: string } | undefined {
    if (!host.canUseRuntime || !host.dialog.open()) return undefined
    const space = host.dialog.space()
    const status = host.statusFor(space)
    const device = (status?.device_id ?? '').trim()
    if (!space || (status?.device_count ?? 0) <= 0 || device === '') return undefined
    return { spaceId: space.id, clientDeviceId: status?.device_id ?? device }
  }

  async function checkDirectoryAccess(): Promise<void> {
    accessGeneration += 1
    const generation = accessGeneration
    const args = requestArguments()
    if (!args) {
      state.directoryAccess = { kind: 'unavailable' }
      return
    }
    state.directoryAccess = { kind: 'busy', operation: 'check' }
    // A running grant or revoke runs the check again when it ends.
    if (accessChanging) return
    try {
      const answer = await host.commands.getDirectoryAccess(args.spaceId, args.clientDeviceId)
      if (generation === accessGeneration) state.directoryAccess = { kind: 'ready', ...parseDirectoryAccess(answer) }
    } catch {
      if (generation === accessGeneration) state.directoryAccess = { kind: 'error', operation: 'check' }
    }
  }

  async function updateDirectoryAccess(operation: 'grant' | 'revoke'): Promise<void> {
    const args = requestArguments()
    const previous = state.directoryAccess
    if (!args || accessChanging || previous.kind !== 'ready') return
    if (operation === 'grant' && !(previous.supported && previous.rootName === undefined)) return
    if (operation === 'revoke' && previous.rootName === undefined) return
    const generation = accessGeneration
    accessChanging = true
    state.directoryAccess = { kind: 'busy', operation }
    try {
      const answer =
        operation === 'grant'
          ? await host.commands.grantDirectoryAccess(args.spaceId, args.clientDeviceId, host.translate('Choose a folder in this backup space'))
          : await host.commands.revokeDirectoryAccess(args.spaceId, args.clientDeviceId)
      if (generation === accessGeneration) {
        state.directoryAccess =
          operation === 'grant' && (answer === null || answer === undefined) ? previous : { kind: 'ready', ...parseDirectoryAccess(answer) }
      }
    } catch {
      if (generation === accessGeneration) state.directoryAccess = { kind: 'error', operation }
    } finally {
      accessChanging = false
      const access = state.directoryAccess
      if (generation !== accessGeneration && access.kind === 'busy' && access.operation === 'check') void checkDirectoryAccess()
    }
  }

  function unmount() {
    accessGeneration += 1
    state.directoryAccess = { kind: 'unavailable' }
  }

  return reactive({
    state,
    phoneDeviceRows: phones,
    authorizeBackupSpaceDesktop,
    resetReceiverAuthorization,
    loadReceiverDevices,
    updatePairedDeviceCountFromSnapshot,
    reconnectBackupSpace,
    requestDisconnectBackupSpace,
    cancelDisconnectBackupSpace,
    confirmDisconnectBackupSpace,
    checkDirectoryAccess,
    updateDirectoryAccess,
    unmount,
  })
}

export type DesktopSession = ReturnType<typeof createDesktopSession>
