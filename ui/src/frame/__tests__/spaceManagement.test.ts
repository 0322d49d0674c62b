// Adding, removing and relinking spaces against a fake command bridge.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createFrame, type FrameCommands } from '../frame'
import { createSpaceManagement } from '../spaceManagement'
import { connectSettingsPage, createSettingsPage } from '../settingsPage'

const held = [
  { id: 'a', name: 'Family', path: '/srv/Photos', created_at: 'x', updated_at: 'x' },
  { id: 'b', name: 'Work', path: '/srv/work', created_at: 'x', updated_at: 'x' },
]

function setup(overrides: Partial<FrameCommands> = {}) {
  const calls: string[] = []
  const record = <T>(name: string, value: () => Promise<T>) => vi.fn((..._args: unknown[]) => (calls.push(name), value()))
  const commands = {
    desktopSettings: vi.fn(() => Promise.resolve<unknown>({ backup_spaces: held })),
    saveDesktopSettings: vi.fn((settings: unknown) => (calls.push('save'), Promise.resolve<unknown>(settings))),
    revealMainWindow: vi.fn(() => Promise.resolve(null)),
    openFilesystemPath: vi.fn(() => Promise.resolve(null)),
    openFilesystemFile: vi.fn(() => Promise.resolve(null)),
    backupSpaceLocalStatuses: vi.fn(() => Promise.resolve([])),
    ensureBackupSpaceReceiver: record('ensure', () => Promise.resolve({ receiver_url: 'https://127.0.0.1:8766', port: 8766 })),
    checkForAppUpdate: vi.fn(() => Promise.reject('no updates')),
    openPlatformSettings: vi.fn(() => Promise.resolve(null)),
    chooseBackupDirectory: vi.fn(() => Promise.resolve<string | null>(null)),
    removeBackupSpaceReceiverSession: record('remove-session', () => Promise.resolve(null)),
    openCorvantaDownloads: vi.fn(() => Promise.resolve(null)),
    ...overrides,
  } as FrameCommands
  const frame = createFrame({
    canUseRuntime: true,
    commands,
    nextFrame: () => Promise.resolve(),
    log: () => {},
    languages: () => ({ languages: ['en-US'], language: 'en-US' }),
    storage: { getItem: () => null, setItem: () => {} },
  })
  frame.applyDesktopSettings({ backup_spaces: held })
  return { frame, spaces: createSpaceManagement(frame), commands, calls }
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 })
})
afterEach(() => {
  vi.useRealTimers()
})

describe('choosing a folder for a new space', () => {
  it.each<[string, string | null, string, string]>([
    ['the same folder with a trailing slash selects the held space', '/srv/work/', '', 'This folder is already used by Work. Select another folder.'],
    ['a folder differing only in case is another folder', '/srv/photos', '/srv/photos', 'Folder selected. Name this backup space, then save it.'],
    ['a trailing backslash is part of the name', '/srv/Photos\\', '/srv/Photos\\', 'Folder selected. Name this backup space, then save it.'],
    ['a cancelled dialog is no error', null, '', 'Folder selection canceled.'],
  ])('%s', async (_, chosen, draft, notice) => {
    const { frame, spaces, commands } = setup({ chooseBackupDirectory: vi.fn(() => Promise.resolve(chosen)) })
    await spaces.chooseBackupSpaceFolder()
    expect(commands.chooseBackupDirectory).toHaveBeenCalledWith('Choose a backup directory')
    expect(spaces.state.draftPath).toBe(draft)
    expect(frame.state.notice).toBe(notice)
    if (chosen === '/srv/work/') {
      expect(frame.state.selectedID).toBe('b')
      expect(frame.issues.state.currentIssue?.kind).toBe('duplicate-folder')
    }
  })

  it('keeps the form and the held settings when the save refuses a linked folder', async () => {
    const { frame, spaces } = setup({
      chooseBackupDirectory: vi.fn(() => Promise.resolve('/srv/link-to-photos')),
      saveDesktopSettings: vi.fn(() => Promise.reject('backup spaces must use different folders')),
    })
    await spaces.chooseBackupSpaceFolder()
    spaces.state.draftName = '  '
    await spaces.addBackupSpace()
    expect(frame.spaces.map((space) => space.id)).toEqual(['a', 'b'])
    expect(spaces.state.draftPath).toBe('/srv/link-to-photos')
    expect(frame.state.notice).toBe('Backup space was not saved. Keep this dialog open and try again.')
    expect(frame.issues.state.currentIssue?.kind).toBe('duplicate-folder')
  })

  it('saves a new space named after its folder and selects it', async () => {
    const { frame, spaces, commands } = setup({ chooseBackupDirectory: vi.fn(() => Promise.resolve('/srv/new/Trip')) })
    await spaces.chooseBackupSpaceFolder()
    spaces.state.draftName = ''
    await spaces.addBackupSpace()
    const saved = vi.mocked(commands.saveDesktopSettings).mock.calls[0]!
    expect(frame.selectedSpace).toMatchObject({ name: 'Trip', path: '/srv/new/Trip' })
    expect(saved[1]).toEqual(['a', 'b', frame.selectedSpace?.id])
    expect(spaces.hasDraft()).toBe(false)
    expect(frame.state.notice).toBe('Backup space saved and selected. Its panel is shown on the right.')
  })
})

describe('removal and relink', () => {
  it('stops the receiver first; its failure leaves the settings untouched', async () => {
    const { frame, spaces, commands } = setup({ removeBackupSpaceReceiverSession: vi.fn(() => Promise.reject('receiver did not stop')) })
    spaces.confirmRemoveSpace(held[0]!)
    await spaces.removePendingSpace()
    expect(commands.saveDesktopSettings).not.toHaveBeenCalled()
    expect(frame.spaces).toHaveLength(2)
    expect(spaces.state.pendingRemovalID).toBe('a')
  })

  it('moves the selection to the first remaining space, and the last removal empties the root', async () => {
    const { frame, spaces, commands, calls } = setup()
    frame.selectSpace(held[0]!)
    spaces.confirmRemoveSpace(held[0]!)
    await spaces.removePendingSpace()
    expect(calls.filter((call) => call !== 'ensure').slice(0, 2)).toEqual(['remove-session', 'save'])
    expect(vi.mocked(commands.saveDesktopSettings).mock.calls[0]![1]).toEqual(['a', 'b'])
    expect(frame.state.selectedID).toBe('b')
    expect(frame.state.notice).toBe('Backup space removed. The folder and files were not deleted.')
    spaces.confirmRemoveSpace(frame.spaces[0]!)
    await spaces.removePendingSpace()
    const last = vi.mocked(commands.saveDesktopSettings).mock.calls[1]![0]
    expect(last).toMatchObject({ backup_spaces: [], backup_root: '', backup_root_confirmed: false })
    expect(frame.presentationState).toBe('no-backup-spaces')
  })

  it('relinks: saves, stops the old receiver, then starts it interactively', async () => {
    const { frame, spaces, calls } = setup({ chooseBackupDirectory: vi.fn(() => Promise.resolve('/mnt/moved/Photos')) })
    frame.selectSpace(held[0]!)
    await vi.advanceTimersByTimeAsync(0)
    calls.length = 0
    await spaces.relinkFolder(held[0]!)
    expect(calls).toEqual(['save', 'remove-session', 'ensure'])
    expect(frame.selectedSpace?.path).toBe('/mnt/moved/Photos')
    expect(frame.state.notice).toBe('Family is ready for device backup on port 8766.')
  })
})

// The settings page connected to the frame as App connects it.
function settingsPageOf(frame: ReturnType<typeof setup>['frame']) {
  const page = createSettingsPage({
    canUseRuntime: true,
    settingsLoaded: () => frame.state.settingsLoaded,
    setSettingsLoaded: () => {},
    settings: () => frame.state.settings,
    languagePreference: () => frame.state.languagePreference,
    setLanguagePreference: () => {},
    readLanguagePreference: () => frame.state.languagePreference,
    storeLanguagePreference: () => {},
    normalizeSettings: (value) => frame.normalizeSettings(value),
    applyDesktopSettings: (reply) => frame.applyDesktopSettings(reply),
    knownBackupSpaceIds: () => frame.spaces.map((space) => space.id),
    settingsShown: () => frame.state.activeView === 'settings',
    saveDesktopSettings: (settings, ids) => frame.commands.saveDesktopSettings(settings, ids),
    desktopSettings: () => frame.commands.desktopSettings(),
    logStorageSummary: () => Promise.resolve({ path: '', bytes: 0, file_count: 0 }),
    clearLogs: () => Promise.resolve(null),
    runEnvironmentCheck: () => Promise.resolve(true),
    withTask: (label, operation) => frame.withTask(label, operation),
    handleError: (error) => frame.handleError(error),
    clearError: () => frame.clearError(),
    setNotice: () => {},
    goToOverview: () => frame.navigateTo('overview'),
  })
  connectSettingsPage(frame.hooks, page)
  return page
}

describe('the settings page learns what the frame stored', () => {
  it('a removal (which selects the space and so leaves the page) sets the save notice "Settings saved on this computer." for 2400 ms', async () => {
    const { frame, spaces, commands } = setup()
    const page = settingsPageOf(frame)
    frame.navigateTo('settings')
    spaces.confirmRemoveSpace(held[1]!)
    await spaces.removePendingSpace()
    expect(frame.spaces.map((space) => space.id)).toEqual(['a'])
    expect(page.state).toMatchObject({ saveState: 'saved', saveNotice: 'Settings saved on this computer.' })
    await vi.advanceTimersByTimeAsync(2399)
    expect(page.state.saveNotice).toBe('Settings saved on this computer.')
    await vi.advanceTimersByTimeAsync(1)
    expect(page.state).toMatchObject({ saveState: 'idle', saveNotice: '' })
    expect(commands.saveDesktopSettings).toHaveBeenCalledTimes(1)
  })

  it('settings applied while the page is shown (a space a phone created) count as saved: no save follows', async () => {
    const { frame, commands } = setup()
    const page = settingsPageOf(frame)
    frame.navigateTo('settings')
    expect(frame.state.activeView).toBe('settings')
    frame.applyDesktopSettings({ backup_spaces: [...held, { id: 'c', name: 'Trip', path: '/srv/trip', created_at: 'x', updated_at: 'x' }] })
    await vi.advanceTimersByTimeAsync(1000)
    expect(commands.saveDesktopSettings).not.toHaveBeenCalled()
    expect(page.state.saveState).toBe('idle')
    expect(page.unsaved()).toBe(false)
  })
})
