// The connection dialog's life with fake timers and fake commands.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import { translateText, type TranslationParams } from '../../i18n/translate'
import type { BackupSpace, BackupSpaceLocalStatus } from '../../types'
import { createFrame } from '../../frame/frame'
import { createConnectionDialog, type ConnectionDialogHost } from '../connectionDialog'
import type { PairingCommands } from '../pairingCommands'

const flush = async () => {
  for (let i = 0; i < 6; i += 1) await vi.advanceTimersByTimeAsync(0)
}

function deferred<T>() {
  let resolve!: (value: T) => void
  const promise = new Promise<T>((res) => {
    resolve = res
  })
  return { promise, resolve }
}

const space: BackupSpace = { id: 's1', name: 'Photos', path: '/srv/p', created_at: 'x', updated_at: 'x' }
const status = (change: Partial<BackupSpaceLocalStatus> = {}) =>
  ({ id: 's1', device_count: 0, device_id: null, device_connected: false, receiver_running: true, receiver_url: 'https://192.168.1.4:8765', ...change }) as BackupSpaceLocalStatus
const invitation = { pairing_url: 'corvanta://pair?v=2', pairing_code: '123456', pairing_code_expires_at: '2030-01-01T00:00:00Z', base_url: 'https://192.168.1.4:8765' }

function setup(initial: BackupSpaceLocalStatus, commands: Partial<PairingCommands> = {}, copy: ConnectionDialogHost['copyText'] = vi.fn(async () => true)) {
  const statuses = reactive<Record<string, BackupSpaceLocalStatus>>({ s1: initial })
  const fake = {
    ensureBackupSpaceReceiver: vi.fn(async () => ({})),
    setPairingInvitation: vi.fn(async (_id: string, active: boolean) => (active ? invitation : null)),
    refreshPairing: vi.fn(async () => ({ ...invitation, pairing_code: '654321' })),
    receiverProbe: vi.fn(async () => ({ status: 'ok', service: 'corvanta-native-receiver' })),
    ...commands,
  } as unknown as PairingCommands
  const host = {
    pairing: reactive({ receiverURL: 'http://127.0.0.1:8765', pairingLink: '', pairingCode: '', pairingCodeExpiry: undefined, pairingCodeExpired: false }),
    spaces: () => [space],
    selectedSpace: () => space,
    statusFor: (s?: BackupSpace) => (s ? statuses[s.id] : undefined),
    loadStatuses: vi.fn(async () => {}),
    startReceiver: vi.fn(async () => {}),
    refreshNetworkDiagnostics: vi.fn(),
    selectSpace: vi.fn(),
    onConnectionComplete: vi.fn(),
    closeContextMenu: vi.fn(),
    translate: (text: string, params?: TranslationParams) => translateText(text as never, 'en', params),
    withTask: async <T,>(_label: string, operation: () => Promise<T>) => operation(),
    nowTimestamp: () => '2026-12-26T19:00:00Z',
    formatTimestamp: (text: string) => text,
    friendlyError: (error: unknown) => String(error) as never,
    setNotice: vi.fn(),
    clearError: vi.fn(),
    handleError: vi.fn(),
    copyText: copy,
    commands: fake,
    renderQR: (link: string) => ({ dataURL: link ? `data:${link}` : '' }),
    activeElement: () => null,
  } satisfies ConnectionDialogHost
  const dialog = createConnectionDialog(host)
  return { dialog, host, statuses, commands: fake as unknown as Record<string, ReturnType<typeof vi.fn>> }
}

beforeEach(() => {
  vi.useFakeTimers({ now: Date.parse('2026-12-26T19:00:00Z') })
})
afterEach(() => {
  vi.useRealTimers()
})

describe('connection dialog', () => {
  it('opens the invitation, polls every 2000 ms also hidden, and closes it again on close', async () => {
    const { dialog, host, commands } = setup(status())
    dialog.openConnectionDialog(space, 'connect')
    await flush()
    expect(commands.ensureBackupSpaceReceiver).toHaveBeenCalledWith('s1')
    expect(commands.setPairingInvitation).toHaveBeenCalledWith('s1', true)
    expect(host.pairing.pairingCode).toBe('123456')
    expect(host.pairing.receiverURL).toBe('https://192.168.1.4:8765')
    const loads = host.loadStatuses.mock.calls.length
    await vi.advanceTimersByTimeAsync(6000)
    expect(host.loadStatuses.mock.calls.length - loads).toBe(3)
    dialog.closeConnectionDialog()
    expect(commands.setPairingInvitation).toHaveBeenLastCalledWith('s1', false)
    expect(host.pairing.pairingCode).toBe('')
    expect(dialog.isPolling()).toBe(false)
    const after = host.loadStatuses.mock.calls.length
    await vi.advanceTimersByTimeAsync(6000)
    expect(host.loadStatuses.mock.calls.length).toBe(after)
  })

  it('drops an invitation reply that arrives after the close, without a word', async () => {
    const late = deferred<typeof invitation>()
    const { dialog, host, commands } = setup(status(), {
      setPairingInvitation: vi.fn((_id: string, active: boolean) => (active ? late.promise : Promise.resolve(null))) as never,
    })
    dialog.openConnectionDialog(space, 'connect')
    await flush()
    expect(commands.setPairingInvitation).toHaveBeenCalledWith('s1', true)
    dialog.closeConnectionDialog()
    late.resolve(invitation)
    await flush()
    expect(host.pairing.pairingCode).toBe('')
    expect(host.setNotice).not.toHaveBeenCalled()
    expect(host.handleError).not.toHaveBeenCalled()
  })

  it('sends one code refresh for two quick "Refresh QR" and reports a failed one', async () => {
    const gate = deferred<typeof invitation>()
    const refresh = vi.fn(() => gate.promise)
    const { dialog, host } = setup(status(), { refreshPairing: refresh as never })
    dialog.openConnectionDialog(space, 'connect')
    await flush()
    const first = dialog.refreshPairingQRCodeOnly()
    const second = dialog.refreshPairingQRCodeOnly()
    gate.resolve({ ...invitation, pairing_code: '999000' })
    await Promise.all([first, second])
    expect(refresh).toHaveBeenCalledTimes(1)
    expect(host.pairing.pairingCode).toBe('999000')
    refresh.mockImplementationOnce(() => Promise.reject('Receiver is not running'))
    await dialog.refreshPairingQRCodeOnly()
    expect(host.handleError).toHaveBeenCalledWith('Receiver is not running')
  })

  it('closes at once in mode "connect" for a connected device', async () => {
    const { dialog, host, commands } = setup(status({ device_count: 1, device_id: 'phone-1', device_connected: true }))
    dialog.openConnectionDialog(space, 'connect')
    await flush()
    expect(dialog.state.open).toBe(false)
    expect(host.onConnectionComplete).toHaveBeenCalledWith(space)
    expect(commands.setPairingInvitation).not.toHaveBeenCalledWith('s1', true)
  })

  it('in mode "details" on a paired offline phone opens no invitation and stays open when it connects', async () => {
    const { dialog, host, statuses, commands } = setup(status({ device_count: 1, device_id: 'phone-1' }))
    dialog.openConnectionDialog(space)
    await flush()
    statuses.s1 = status({ device_count: 1, device_id: 'phone-1', device_connected: true })
    await flush()
    expect(dialog.state.open).toBe(true)
    expect(commands.setPairingInvitation).not.toHaveBeenCalled()
    expect(host.onConnectionComplete).not.toHaveBeenCalled()
  })

  it('closes itself when the phone pairs and connects while the pairing screen shows', async () => {
    const { dialog, host, statuses } = setup(status())
    dialog.openConnectionDialog(space, 'connect')
    await flush()
    statuses.s1 = status({ device_count: 1, device_id: 'phone-1', device_connected: true })
    await flush()
    expect(dialog.state.open).toBe(false)
    expect(host.onConnectionComplete).toHaveBeenCalledOnce()
  })

  it('keeps the copied marker 1600 ms after the last copy; a refused clipboard leaves it', async () => {
    const copy = vi.fn(async () => true)
    const { dialog } = setup(status(), {}, copy)
    await dialog.copyDialogValue('code', 'Pairing code', '123456')
    await vi.advanceTimersByTimeAsync(1000)
    await dialog.copyDialogValue('code', 'Pairing code', '123456')
    await vi.advanceTimersByTimeAsync(1000)
    expect(dialog.state.copiedTarget).toBe('code')
    copy.mockResolvedValueOnce(false)
    await dialog.copyDialogValue('address', 'Receiver URL', 'x')
    expect(dialog.state.copiedTarget).toBe('code')
    await vi.advanceTimersByTimeAsync(600)
    expect(dialog.state.copiedTarget).toBeUndefined()
  })

  it('reports a refused clipboard with the lower-cased label', async () => {
    const frame = createFrame({
      canUseRuntime: false,
      clipboard: () => Promise.reject(new Error('denied')),
      languages: () => ({ languages: ['en-US'], language: 'en-US' }),
      storage: { getItem: () => null, setItem: () => {} },
    })
    const { dialog } = setup(status(), {}, (label, text) => frame.copyText(label, text))
    await dialog.copyDialogValue('code', 'Pairing code', '123456')
    expect(frame.state.notice).toBe('Unable to copy pairing code.')
    expect(dialog.state.copiedTarget).toBeUndefined()
    frame.unmount()
  })

  it('fails a test at once without a probe when the device is not connected', async () => {
    const { dialog, commands } = setup(status({ device_count: 1, device_id: 'phone-1' }))
    await dialog.runConnectionTest(space)
    expect(commands.receiverProbe).not.toHaveBeenCalled()
    expect(dialog.state.testState).toBe('failed')
    expect(dialog.state.testDetail).toContain('the computer may use Ethernet or Wi-Fi')
  })

  it.each([
    [{ status: 'ok', service: 'other' }, 'failed', 'Receiver unavailable'],
    [{ status: 'ok', service: 'corvanta-native-receiver' }, 'passed', undefined],
  ])('a probe reply %j gives %s', async (reply, result, failure) => {
    const { dialog, host } = setup(status({ device_count: 1, device_id: 'phone-1', device_connected: true }), {
      receiverProbe: vi.fn(async () => reply) as never,
    })
    await dialog.runConnectionTest(space)
    expect(dialog.state.testState).toBe(result)
    if (failure) expect(host.handleError).toHaveBeenCalledWith(failure)
    else expect(dialog.state.roundTripMs).toBeGreaterThanOrEqual(1)
  })

  it('hides the QR and the link once the code has expired', async () => {
    const fp = 'cd'.repeat(32)
    const { dialog, host } = setup(status(), {
      setPairingInvitation: vi.fn(async () => ({
        ...invitation,
        pairing_url: `corvanta://pair?v=2&base_url=x&tls_public_key_sha256=${fp}`,
        pairing_code_expires_at: '2026-12-26T19:00:00Z',
      })) as never,
    })
    dialog.openConnectionDialog(space, 'connect')
    await flush()
    expect(host.pairing.pairingCodeExpired).toBe(true)
    expect(dialog.hasPairingCode).toBe(false)
    expect(dialog.pairingLink).toBe('')
    expect(dialog.state.qrDataURL).toBe('')
  })
})
