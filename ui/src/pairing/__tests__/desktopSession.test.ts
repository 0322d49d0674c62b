// The Desktop session, the disconnect and the folder access with fake commands.
import { describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import { translateText } from '../../i18n/translate'
import type { BackupSpace, BackupSpaceLocalStatus } from '../../types'
import { createDesktopSession, type DesktopSessionHost } from '../desktopSession'
import type { PairingCommands } from '../pairingCommands'

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

const space = (id: string): BackupSpace => ({ id, name: id.toUpperCase(), path: `/srv/${id}`, created_at: 'x', updated_at: 'x' })
const paired = { device_count: 1, device_id: 'phone-1', device_name: 'Ann’s iPhone', device_connected: true } as BackupSpaceLocalStatus

function setup(commands: Partial<PairingCommands> = {}, status: Partial<BackupSpaceLocalStatus> = paired) {
  const statuses = reactive<Record<string, BackupSpaceLocalStatus>>({ a: status as BackupSpaceLocalStatus })
  const dialogState = reactive({ open: true, space: space('a') as BackupSpace | undefined })
  const fake = {
    authorizeDesktop: vi.fn(async (id: string) => ({ base_url: `https://10.0.0.1/${id}` })),
    receiverDevices: vi.fn(async () => ({ devices: [{ client_device_id: 'phone-1' }] })),
    revokeDevice: vi.fn(async () => ({ revoked: true })),
    getDirectoryAccess: vi.fn(async () => ({ supported: false, root_name: null })),
    grantDirectoryAccess: vi.fn(async () => ({ supported: true, root_name: 'Album' })),
    revokeDirectoryAccess: vi.fn(async () => ({ supported: true, root_name: null })),
    ...commands,
  } as unknown as PairingCommands
  let selected = space('a')
  const host = {
    pairing: reactive({ receiverURL: 'http://127.0.0.1:8765' }),
    commands: fake,
    canUseRuntime: true,
    selectedSpace: () => selected,
    statusFor: (s?: BackupSpace) => (s ? statuses[s.id] : undefined),
    translate: (text: string) => translateText(text as never, 'en'),
    withTask: async <T,>(_label: string, operation: () => Promise<T>) => operation(),
    setNotice: vi.fn(),
    clearError: vi.fn(),
    handleError: vi.fn(),
    loadStatuses: vi.fn(async () => {}),
    startReceiver: vi.fn(async () => {}),
    refreshLibrary: vi.fn(async () => {}),
    clearLibrarySession: vi.fn(),
    dialog: { open: () => dialogState.open, space: () => dialogState.space, afterDisconnect: vi.fn(), refresh: vi.fn(async () => {}) },
  } satisfies DesktopSessionHost
  const session = createDesktopSession(host)
  return { session, host, statuses, dialogState, fake: fake as unknown as Record<string, ReturnType<typeof vi.fn>>, select: (id: string) => (selected = space(id)) }
}

describe('desktop authorization and devices', () => {
  it.each(['reply', 'failure'])('drops a %s overtaken by a reset and a newer space', async (outcome) => {
    const first = deferred<{ base_url: string }>()
    const { session, host, fake } = setup({ authorizeDesktop: vi.fn(() => first.promise) as never })
    const old = session.authorizeBackupSpaceDesktop('a')
    session.resetReceiverAuthorization()
    fake.authorizeDesktop!.mockImplementationOnce(async () => ({ base_url: 'https://10.0.0.2' }))
    await session.authorizeBackupSpaceDesktop('b')
    if (outcome === 'reply') first.resolve({ base_url: 'https://10.0.0.1' })
    else first.reject('late')
    await old
    expect(session.state.desktopAuthorizedBackupSpaceID).toBe('b')
    expect(host.pairing.receiverURL).toBe('https://10.0.0.2')
    expect(host.handleError).not.toHaveBeenCalled()
  })

  it('counts phones, not the desktop entry in its own spelling, and keeps a loaded count', async () => {
    const { session } = setup({
      receiverDevices: vi.fn(async () => ({
        devices: [{ client_device_id: ' desktop-ui ' }, { client_device_id: 'Desktop-UI' }, { client_device_id: 'phone-1' }],
      })) as never,
    })
    session.updatePairedDeviceCountFromSnapshot(3)
    expect(session.state.pairedDevices).toBe(3)
    await session.authorizeBackupSpaceDesktop('a')
    expect(session.state.pairedDevices).toBe(2)
    session.updatePairedDeviceCountFromSnapshot(3)
    expect(session.state.pairedDevices).toBe(2)
  })

  it('resets and reports a failed authorization', async () => {
    const { session, host } = setup({ authorizeDesktop: vi.fn(async () => Promise.reject('Receiver unavailable')) as never })
    await session.authorizeBackupSpaceDesktop('a')
    expect(session.state.desktopAuthorized).toBe(false)
    expect(host.clearLibrarySession).toHaveBeenCalled()
    expect(host.handleError).toHaveBeenCalledWith('Receiver unavailable')
  })
})

describe('disconnect', () => {
  it('opens nothing without a device id', () => {
    const { session, host } = setup({}, { device_count: 1, device_id: '  ' })
    session.requestDisconnectBackupSpace(space('a'))
    expect(session.state.pendingDisconnect).toBeUndefined()
    expect(host.setNotice).toHaveBeenCalledWith('No paired iOS device loaded for this backup space.')
  })

  it.each([
    [true, 'Backup space disconnected.'],
    [false, 'Backup space was already disconnected.'],
  ])('revoked %s gives %j, resets the dialog and refreshes it', async (revoked, notice) => {
    const { session, host, fake } = setup({ revokeDevice: vi.fn(async () => ({ revoked })) as never })
    session.requestDisconnectBackupSpace(space('a'))
    expect(session.state.pendingDisconnect).toMatchObject({ spaceID: 'a', clientDeviceID: 'phone-1', clientDeviceName: 'Ann’s iPhone' })
    await session.confirmDisconnectBackupSpace()
    expect(fake.revokeDevice).toHaveBeenCalledWith('a', 'phone-1')
    expect(session.state.pendingDisconnect).toBeUndefined()
    expect(host.setNotice).toHaveBeenCalledWith(notice)
    expect(host.dialog.afterDisconnect).toHaveBeenCalledWith('a')
    expect(host.loadStatuses).toHaveBeenCalled()
    expect(host.dialog.refresh).toHaveBeenCalled()
  })
})

describe('folder access', () => {
  it.each([
    [{ supported: false, root_name: null }, { kind: 'ready', supported: false, rootName: undefined }],
    [{ supported: true, root_name: 'Album' }, { kind: 'ready', supported: true, rootName: 'Album' }],
    [{ supported: true, root_name: '' }, { kind: 'error', operation: 'check' }],
    [{ supported: 'yes' }, { kind: 'error', operation: 'check' }],
    [null, { kind: 'error', operation: 'check' }],
  ])('a check answer %j gives %j', async (answer, state) => {
    const { session } = setup({ getDirectoryAccess: vi.fn(async () => answer) as never })
    await session.checkDirectoryAccess()
    expect(session.state.directoryAccess).toEqual(state)
  })

  it('leaves "unavailable" when the dialog closes during a check', async () => {
    const gate = deferred<unknown>()
    const { session, dialogState } = setup({ getDirectoryAccess: vi.fn(() => gate.promise) as never })
    const check = session.checkDirectoryAccess()
    dialogState.open = false
    await session.checkDirectoryAccess()
    gate.resolve({ supported: true, root_name: null })
    await check
    expect(session.state.directoryAccess).toEqual({ kind: 'unavailable' })
  })

  it('restores "ready" after a cancelled grant', async () => {
    const { session } = setup({
      getDirectoryAccess: vi.fn(async () => ({ supported: true, root_name: null })) as never,
      grantDirectoryAccess: vi.fn(async () => null) as never,
    })
    await session.checkDirectoryAccess()
    await session.updateDirectoryAccess('grant')
    expect(session.state.directoryAccess).toEqual({ kind: 'ready', supported: true, rootName: undefined })
  })

  it('runs a check that arrives during a revoke after it', async () => {
    const gate = deferred<unknown>()
    const get = vi.fn(async (): Promise<unknown> => ({ supported: true, root_name: 'Album' }))
    const { session } = setup({ getDirectoryAccess: get as never, revokeDirectoryAccess: vi.fn(() => gate.promise) as never })
    await session.checkDirectoryAccess()
    const revoke = session.updateDirectoryAccess('revoke')
    expect(session.state.directoryAccess).toEqual({ kind: 'busy', operation: 'revoke' })
    get.mockImplementation(async () => ({ supported: true, root_name: null }))
    void session.checkDirectoryAccess()
    expect(get).toHaveBeenCalledTimes(1)
    gate.resolve({ supported: true, root_name: null })
    await revoke
    await vi.waitFor(() => expect(get).toHaveBeenCalledTimes(2))
    await vi.waitFor(() => expect(session.state.directoryAccess).toEqual({ kind: 'ready', supported: true, rootName: undefined }))
  })
})
