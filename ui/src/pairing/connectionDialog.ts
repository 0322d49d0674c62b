// The connection-dialog state holder: opening and closing the receiver's pairing
// invitation, the code refresh, the 2000 ms status poll while the dialog is open,
// the self-closing on a completed pairing, the connection test and the copies.
import { computed, effectScope, nextTick, reactive, watch } from 'vue'
import type { Key } from '../i18n/keys'
import type { TranslationParams } from '../i18n/translate'
import type { BackupSpace, BackupSpaceLocalStatus } from '../types'
import type { PairingCommands, PairingReply } from './pairingCommands'
import { pairingCodeExpired, pairingFingerprint, pairingLink } from './pairingLink'
import { renderPairingQRCode, type QRResult } from './pairingQR'

export const connectionPollPeriod = 2000
export const copiedMarkerDuration = 1600

export type DialogMode = 'details' | 'connect'
export type TestState = 'idle' | 'testing' | 'passed' | 'failed'
export type CopyTarget = 'address' | 'code' | 'fingerprint' | 'link'

// The frame's pairing fields, shared with the issue records.
export interface PairingState {
  receiverURL: string
  pairingLink: string
  pairingCode: string
  pairingCodeExpiry: string | undefined
  pairingCodeExpired: boolean
}

export interface ConnectionDialogHost {
  pairing: PairingState
  spaces: () => BackupSpace[]
  selectedSpace: () => BackupSpace | undefined
  statusFor: (space: BackupSpace | undefined) => BackupSpaceLocalStatus | undefined
  loadStatuses: () => Promise<void>
  startReceiver: (space: BackupSpace) => Promise<void>
  refreshNetworkDiagnostics: () => void
  selectSpace: (space: BackupSpace) => void
  onConnectionComplete: (space: BackupSpace) => void
  closeContextMenu: () => void
  translate: (text: Key, params?: TranslationParams) => string
  withTask: <T>(label: Key, operation: () => Promise<T>) => Promise<T>
  nowTimestamp: () => string
  formatTimestamp: (text: string) => string
  friendlyError: (error: unknown) => Key
  setNotice: (text: string) => void
  clearError: () => void
  handleError: (error: unknown) => void
  copyText: (label: Key, text: string) => Promise<boolean>
  commands: PairingCommands
  now?: () => number
  renderQR?: (link: string) => QRResult
  activeElement?: () => Element | null
  // The result block of the test, scrolled into view when a result arrives.
  showTestResult?: () => void
}

export const statusHasDevice = (status: BackupSpaceLocalStatus | undefined) =>
  (status?.device_count ?? 0) > 0 || (status?.device_id ?? '').trim() !== ''

export function createConnectionDialog(host: ConnectionDialogHost) {
  const now = host.now ?? (() => Date.now())
  const renderQR = host.renderQR ?? renderPairingQRCode
  const state = reactive({
    open: false,
    spaceID: '',
    testState: 'idle' as TestState,
    testSummary: '',
    testDetail: '',
    testedAt: undefined as string | undefined,
    roundTripMs: undefined as number | undefined,
    isRefreshing: false,
    qrRefreshing: false,
    watchingForPairing: false,
    generation: 0,
    qrDataURL: '',
    copiedTarget: undefined as CopyTarget | undefined,
  })
  const pairing = host.pairing
  let runningRefresh: Promise<void> | undefined
  let runningCodeRefresh: Promise<void> | undefined
  let pollTimer: ReturnType<typeof setInterval> | undefined
  let copyTimer: ReturnType<typeof setTimeout> | undefined
  let focusOrigin: Element | null = null

  const dialogSpace = computed(
    () => host.spaces().find((space) => space.id === state.spaceID) ?? host.selectedSpace(),
  )
  const link = computed(() =>
    pairingLink({
      pairingUrl: pairing.pairingLink,
      receiverUrl: pairing.receiverURL,
      pairingCode: pairing.pairingCode,
      pairingCodeExpiresAt: pairing.pairingCodeExpiry,
      expired: pairing.pairingCodeExpired,
    }),
  )
  const fingerprint = computed(() => pairingFingerprint(link.value))
  const hasPairingCode = computed(() => pairing.pairingCode.trim() !== '' && !pairing.pairingCodeExpired)

  const current = (spaceID: string, generation: number) =>
    state.open && state.generation === generation && state.spaceID === spaceID

  function clearPairing() {
    pairing.pairingLink = ''
    pairing.pairingCode = ''
    pairing.pairingCodeExpiry = undefined
    state.qrDataURL = ''
  }

  function resetTest() {
    state.testState = 'idle'
    state.testSummary = ''
    state.testDetail = ''
    state.testedAt = undefined
    state.roundTripMs = undefined
  }

  function applyPairing(reply: PairingReply) {
    pairing.pairingLink = reply.pairing_url ?? ''
    pairing.pairingCode = reply.pairing_code ?? ''
    pairing.pairingCodeExpiry = reply.pairing_code_expires_at ?? undefined
  }

  async function openInvitation(space: BackupSpace, generation: number) {
    try {
      await host.commands.ensureBackupSpaceReceiver(space.id)
      if (!current(space.id, generation)) return
      const reply = await host.commands.setPairingInvitation(space.id, true)
      if (!reply || typeof reply !== 'object' || Object.keys(reply).length === 0) return
      if (!current(space.id, generation)) return
      if (typeof reply.base_url === 'string' && reply.base_url !== '') pairing.receiverURL = reply.base_url
      applyPairing(reply)
      host.setNotice(host.translate('iOS connection is ready. Enter the pairing code or scan the QR.'))
      host.clearError()
      await host.loadStatuses()
    } catch (error) {
      if (current(space.id, generation)) host.handleError(error)
    }
  }

  async function refreshConnectionDialog(): Promise<void> {
    const space = dialogSpace.value
    if (!space) return
    const generation = state.generation
    while (runningRefresh) await runningRefresh
    if (!current(space.id, generation)) return
    const run = (async () => {
      state.isRefreshing = true
      try {
        await host.loadStatuses()
        if (!current(space.id, generation)) return
        if (statusHasDevice(host.statusFor(space))) {
          clearPairing()
        } else {
          state.watchingForPairing = true
          await openInvitation(space, generation)
        }
      } finally {
        state.isRefreshing = false
        runningRefresh = undefined
      }
    })()
    runningRefresh = run
    await run
  }

  async function refreshPairingQRCodeOnly(): Promise<void> {
    const space = dialogSpace.value
    if (!space || statusHasDevice(host.statusFor(space))) return
    if (runningCodeRefresh) {
      await runningCodeRefresh
      return
    }
    const generation = state.generation
    const run = (async () => {
      state.qrRefreshing = true
      try {
        if (!current(space.id, generation)) return
        // Never starts the receiver: a stopped one makes the command fail.
        const reply = await host.commands.refreshPairing(space.id)
        if (!current(space.id, generation)) return
        applyPairing(reply ?? {})
        host.clearError()
      } catch (error) {
        host.handleError(error)
      } finally {
        state.qrRefreshing = false
        runningCodeRefresh = undefined
      }
    })()
    runningCodeRefresh = run
    await run
  }

  function stopConnectionDialogPolling() {
    clearInterval(pollTimer)
    pollTimer = undefined
  }

  // Runs also while the page is hidden.
  function startConnectionDialogPolling() {
    stopConnectionDialogPolling()
    pollTimer = setInterval(() => {
      if (!state.open || !dialogSpace.value) {
        stopConnectionDialogPolling()
        return
      }
      void host.loadStatuses()
    }, connectionPollPeriod)
  }

  function openConnectionDialog(space: BackupSpace, mode: DialogMode = 'details') {
    focusOrigin = (host.activeElement ?? (() => document.activeElement))()
    host.closeContextMenu()
    host.selectSpace(space)
    state.generation += 1
    state.spaceID = space.id
    const status = host.statusFor(space)
    state.watchingForPairing = mode === 'connect' || (status !== undefined && !statusHasDevice(status))
    clearPairing()
    resetTest()
    state.open = true
    startConnectionDialogPolling()
    void refreshConnectionDialog()
  }

  function closeConnectionDialog() {
    const space = dialogSpace.value
    state.generation += 1
    state.watchingForPairing = false
    state.open = false
    clearPairing()
    if (space) {
      void host.commands.setPairingInvitation(space.id, false).catch((error) => host.handleError(error))
    }
    stopConnectionDialogPolling()
    const origin = focusOrigin
    focusOrigin = null
    void nextTick(() => {
      if (origin instanceof HTMLElement && origin.isConnected) origin.focus()
    })
  }

  async function refreshConnectionMatching(): Promise<void> {
    resetTest()
    const generation = state.generation
    await refreshConnectionDialog()
    if (generation !== state.generation) return
    const status = host.statusFor(dialogSpace.value)
    if (status?.device_connected) host.setNotice(host.translate('Matched saved iOS device for this backup space.'))
    else if (statusHasDevice(status)) {
      host.setNotice(
        host.translate(
          'The pairing is preserved. Open Corvanta on the iPhone and confirm both devices use the same local network or router (the computer may use Ethernet or Wi-Fi). Corvanta reconnects automatically; no re-pairing is needed.',
        ),
      )
    } else host.setNotice(host.translate('No saved iOS match yet. Scan the QR or use manual pairing.'))
  }

  async function runConnectionTest(given?: BackupSpace): Promise<void> {
    const space = given ?? dialogSpace.value
    if (!space) return
    if (given) state.spaceID = given.id
    resetTest()
    state.testState = 'testing'
    const stamp = () => host.formatTimestamp(host.nowTimestamp())
    try {
      await host.withTask('Testing connection', async () => {
        await host.loadStatuses()
        let status = host.statusFor(space)
        if (status?.device_connected && !(status.receiver_running && status.receiver_url)) {
          await host.startReceiver(space)
          await host.loadStatuses()
          status = host.statusFor(space)
        }
        if (!status?.device_connected) {
          state.testState = 'failed'
          state.testSummary = host.translate('Connection test failed')
          state.testDetail = host.translate(
            'Open Corvanta on the device, confirm both devices are on the same local network or router (the computer may use Ethernet or Wi-Fi), then check again.',
          )
          state.testedAt = stamp()
          return
        }
        const url = status.receiver_running ? status.receiver_url : null
        if (!url) throw 'Receiver not started'
        const started = performance.now()
        const reply = await host.commands.receiverProbe(url)
        const elapsed = performance.now() - started
        if (reply?.status !== 'ok' || reply?.service !== 'corvanta-native-receiver') throw 'Receiver unavailable'
        state.roundTripMs = Math.max(1, Math.round(elapsed))
        state.testState = 'passed'
        state.testSummary = host.translate('Desktop receiver is available')
        state.testDetail = host.translate(
          "The computer's receiver responded and the paired device authenticated recently. Open Corvanta on the device to confirm it can connect now.",
        )
        state.testedAt = stamp()
        host.refreshNetworkDiagnostics()
        host.clearError()
      })
    } catch (error) {
      state.roundTripMs = undefined
      state.testState = 'failed'
      state.testSummary = host.translate('Connection test failed')
      state.testDetail = host.translate(host.friendlyError(error))
      state.testedAt = stamp()
      host.handleError(error)
    }
    void nextTick(() => host.showTestResult?.())
  }

  async function copyDialogValue(target: CopyTarget, label: Key, text: string): Promise<void> {
    if (!(await host.copyText(label, text))) return
    state.copiedTarget = target
    clearTimeout(copyTimer)
    copyTimer = setTimeout(() => {
      state.copiedTarget = undefined
    }, copiedMarkerDuration)
  }

  const scope = effectScope()
  scope.run(() => {
    watch(
      () => pairing.pairingCodeExpiry,
      () => {
        pairing.pairingCodeExpired = pairingCodeExpired(pairing.pairingCodeExpiry, now())
      },
      { immediate: true },
    )
    watch(
      link,
      (text) => {
        const result = renderQR(text)
        state.qrDataURL = result.dataURL
      },
      { immediate: true },
    )
    // A completed pairing closes the dialog by itself.
    watch(
      () => {
        const space = dialogSpace.value
        const status = host.statusFor(space)
        return state.open && state.watchingForPairing && statusHasDevice(status) && status?.device_connected === true
      },
      (complete) => {
        const space = dialogSpace.value
        if (!complete || !space) return
        closeConnectionDialog()
        host.onConnectionComplete(space)
      },
    )
  })

  function dispose() {
    stopConnectionDialogPolling()
    clearTimeout(copyTimer)
    scope.stop()
  }

  return reactive({
    state,
    dialogSpace,
    pairingLink: link,
    pairingFingerprint: fingerprint,
    hasPairingCode,
    openConnectionDialog,
    closeConnectionDialog,
    refreshConnectionDialog,
    refreshPairingQRCodeOnly,
    refreshConnectionMatching,
    runConnectionTest,
    copyDialogValue,
    startConnectionDialogPolling,
    stopConnectionDialogPolling,
    resetTest,
    clearPairing,
    isPolling: () => pollTimer !== undefined,
    dispose,
  })
}

export type ConnectionDialog = ReturnType<typeof createConnectionDialog>
