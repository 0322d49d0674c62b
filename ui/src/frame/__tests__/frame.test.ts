// The frame's sequences with fake timers and fake commands.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createFrame, type FrameCommands } from '../frame'
import { statusOf } from './navigation.test'

async function flushPromises() {
  for (let i = 0; i < 5; i += 1) await vi.advanceTimersByTimeAsync(1)
}

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

const spaces = ['a', 'b', 'c'].map((id) => ({ id, name: id.toUpperCase(), path: `/srv/${id}`, created_at: 'x', updated_at: 'x' }))
const settingsReply = { backup_spaces: spaces, start_receiver_on_open: true }

function fakeCommands(overrides: Partial<FrameCommands> = {}): FrameCommands {
  const refuse = (name: string) => () => Promise.reject(`Command ${name} not found`)
  return {
    desktopSettings: vi.fn(() => Promise.resolve<unknown>(settingsReply)),
    saveDesktopSettings: vi.fn((settings) => Promise.resolve<unknown>(settings)),
    revealMainWindow: vi.fn(() => Promise.resolve(null)),
    openFilesystemPath: vi.fn(() => Promise.resolve(null)),
    openFilesystemFile: vi.fn(() => Promise.resolve(null)),
    backupSpaceLocalStatuses: vi.fn(refuse('backup_space_local_statuses')),
    ensureBackupSpaceReceiver: vi.fn(() => Promise.resolve({ receiver_url: 'https://192.168.1.4:8765', port: 8765 })),
    checkForAppUpdate: vi.fn(refuse('check_for_app_update')),
    openPlatformSettings: vi.fn(() => Promise.resolve(null)),
    chooseBackupDirectory: vi.fn(() => Promise.resolve(null)),
    removeBackupSpaceReceiverSession: vi.fn(() => Promise.resolve(null)),
    openCorvantaDownloads: vi.fn(() => Promise.resolve(null)),
    ...overrides,
  }
}

function frameWith(commands: FrameCommands) {
  return createFrame({
    canUseRuntime: true,
    commands,
    nextFrame: () => Promise.resolve(),
    log: () => {},
    languages: () => ({ languages: ['en-US'], language: 'en-US' }),
    storage: { getItem: () => null, setItem: () => {} },
  })
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 })
})
afterEach(() => {
  vi.useRealTimers()
})

describe('start sequence', () => {
  it('shows the frame after the fourth attempt, at about 460 ms, quietly', async () => {
    const calls: number[] = []
    let attempt = 0
    const commands = fakeCommands({
      desktopSettings: vi.fn(() => {
        calls.push(Date.now())
        attempt += 1
        return attempt < 4 ? Promise.reject('unable to parse desktop settings: token=abc at /home/ana/x') : Promise.resolve(settingsReply)
      }),
      backupSpaceLocalStatuses: vi.fn(() => Promise.resolve([])),
    })
    const frame = frameWith(commands)
    const started = frame.start()
    await vi.advanceTimersByTimeAsync(459)
    expect(frame.state.presented).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(frame.state.presented).toBe(true)
    await flushPromises()
    await started
    expect(calls).toEqual([0, 80, 220, 460])
    expect(frame.state).toMatchObject({ presented: true, startupFailed: false, notice: '', errorDetail: '', settingsLoaded: true })
    expect(frame.state.selectedID).toBe('a')
    expect(commands.revealMainWindow).toHaveBeenCalledTimes(1)
    await flushPromises()
    expect(commands.ensureBackupSpaceReceiver).toHaveBeenCalledWith('a')
  })

  it('gives up after seven attempts and shows the redacted error; Retry runs once at a time', async () => {
    const calls: number[] = []
    let readable = false
    const commands = fakeCommands({
      desktopSettings: vi.fn(() => {
        calls.push(Date.now())
        return readable ? Promise.resolve(settingsReply) : Promise.reject('unable to parse desktop settings: Bearer abc in /home/ana/x')
      }),
    })
    const frame = frameWith(commands)
    const started = frame.start()
    await vi.advanceTimersByTimeAsync(3000)
    await flushPromises()
    await started
    expect(calls).toEqual([0, 80, 220, 460, 860, 1510, 2510])
    expect(frame.state).toMatchObject({
      presented: true,
      startupFailed: true,
      settingsLoaded: false,
      errorDetail: 'unable to parse desktop settings: Bearer [redacted] in [local-path]',
      errorMessage: 'Corvanta could not complete that action.',
    })
    expect(commands.revealMainWindow).toHaveBeenCalledTimes(1)

    readable = true
    const retry = frame.retryStart()
    const second = frame.retryStart()
    expect(frame.state.startupRetrying).toBe(true)
    await Promise.all([retry, second])
    expect(calls).toHaveLength(8)
    expect(frame.state).toMatchObject({ startupFailed: false, startupRetrying: false, activeView: 'overview' })
    await flushPromises()
    expect(commands.ensureBackupSpaceReceiver).toHaveBeenCalledWith('a')
  })
})

describe('a page without a native end', () => {
  it('shows the frame with the defaults, calls nothing, and opens no path', async () => {
    const commands = fakeCommands()
    const frame = createFrame({ canUseRuntime: false, commands, nextFrame: () => Promise.resolve(), storage: { getItem: () => null, setItem: () => {} } })
    await frame.start()
    await frame.openPath('backup folder', '/srv/a')
    expect(frame.state).toMatchObject({ presented: true, startupFailed: false, settingsLoaded: false })
    expect(frame.state.notice).toBe('This browser preview is for reviewing the interface. Desktop features run inside Corvanta Desktop.')
    expect(Object.values(commands).filter((command) => vi.mocked(command).mock.calls.length > 0)).toEqual([])
  })
})

describe('space switches', () => {
  it('keeps switchingSpace set until the last of two quick switches ends', async () => {
    const starts = new Map<string, ReturnType<typeof deferred<{ receiver_url: string; port: number }>>>()
    const commands = fakeCommands({
      ensureBackupSpaceReceiver: vi.fn((id: string) => {
        const start = deferred<{ receiver_url: string; port: number }>()
        starts.set(id, start)
        return start.promise
      }),
    })
    const frame = frameWith(commands)
    frame.applyDesktopSettings(settingsReply)
    await flushPromises()
    starts.get('a')?.resolve({ receiver_url: 'https://h:1', port: 1 })
    await flushPromises()
    expect(frame.state.switchingSpace).toBe(false)

    frame.selectSpace(spaces[1]!)
    await flushPromises()
    frame.selectSpace(spaces[2]!)
    await flushPromises()
    expect(frame.state.switchingSpace).toBe(true)
    starts.get('b')?.resolve({ receiver_url: 'https://h:2', port: 2 })
    await flushPromises()
    expect(frame.state.switchingSpace).toBe(true)
    starts.get('c')?.reject('unable to start backup space receiver: boom')
    await flushPromises()
    expect(frame.state.switchingSpace).toBe(false)
    expect(frame.state.selectedID).toBe('c')
  })

  it('starts one receiver per space at a time, and quietly', async () => {
    const start = deferred<{ receiver_url: string; port: number }>()
    const commands = fakeCommands({ ensureBackupSpaceReceiver: vi.fn(() => start.promise) })
    const frame = frameWith(commands)
    frame.applyDesktopSettings(settingsReply)
    await flushPromises()
    void frame.ensureSelectedBackupSpaceReceiver()
    expect(commands.ensureBackupSpaceReceiver).toHaveBeenCalledTimes(1)
    start.resolve({ receiver_url: 'https://192.168.1.4:8766', port: 8766 })
    await flushPromises()
    expect(frame.state).toMatchObject({ receiverURL: 'https://192.168.1.4:8766', notice: '', workingLabel: '' })
  })

  it('names an interactive start, and a failed one becomes a receiver-start error', async () => {
    const commands = fakeCommands({
      ensureBackupSpaceReceiver: vi.fn(() => Promise.reject('another receiver is already using this backup folder')),
    })
    const frame = frameWith(commands)
    frame.applyDesktopSettings(settingsReply)
    await flushPromises()
    const started = frame.startBackupSpaceReceiver(spaces[0]!)
    expect(frame.state.workingLabel).toBe('Starting backup space receiver')
    await started
    expect(frame.state).toMatchObject({ workingLabel: '', errorDetail: 'another receiver is already using this backup folder' })

    const ok = frameWith(fakeCommands())
    ok.applyDesktopSettings(settingsReply)
    await ok.startBackupSpaceReceiver(spaces[1]!)
    expect(ok.state.notice).toBe('B is ready for device backup on port 8765.')
  })
})

describe('notices and navigation', () => {
  it('keeps a notice replaced after 5 s for 6 s from its own start', async () => {
    const frame = frameWith(fakeCommands())
    frame.setNotice('first')
    await vi.advanceTimersByTimeAsync(5000)
    frame.setNotice('second')
    await vi.advanceTimersByTimeAsync(5999)
    expect(frame.state.notice).toBe('second')
    await vi.advanceTimersByTimeAsync(1)
    expect(frame.state.notice).toBe('')
  })

  it('falls back to the overview for a view the space does not offer', async () => {
    const frame = frameWith(fakeCommands())
    frame.applyDesktopSettings(settingsReply)
    await flushPromises()
    frame.navigateTo('progress')
    expect(frame.state).toMatchObject({
      activeView: 'overview',
      notice: 'Choose or add a backup space before using pairing, contents, cleanup, or system tools.',
    })
    frame.state.statuses = { a: statusOf({ id: 'a', device_count: 1 }) }
    frame.navigateTo('progress')
    expect(frame.state).toMatchObject({ activeView: 'progress', notice: '' })
    // The paired phone goes away: back to the overview without a notice.
    frame.state.statuses = { a: statusOf({ id: 'a' }) }
    await flushPromises()
    expect(frame.state).toMatchObject({ activeView: 'overview', notice: '' })
  })

  it('clears only its own working label', async () => {
    const frame = frameWith(fakeCommands())
    const outer = deferred<void>()
    const first = frame.withTask('Saving desktop settings', () => outer.promise)
    await frame.withTask('Starting backup space receiver', () => Promise.resolve())
    expect(frame.state.workingLabel).toBe('')
    frame.state.workingLabel = 'Other'
    outer.resolve()
    await first
    expect(frame.state.workingLabel).toBe('Other')
  })
})

describe('settings and paths', () => {
  it('saves with the ids held at the call, and keeps the held settings when the save fails', async () => {
    const stored: string[] = []
    const commands = fakeCommands({ saveDesktopSettings: vi.fn(() => Promise.reject('backup spaces must use different folders')) })
    const frame = createFrame({
      canUseRuntime: true,
      commands,
      nextFrame: () => Promise.resolve(),
      log: () => {},
      languages: () => ({ languages: ['zh-TW'], language: 'zh-TW' }),
      storage: { getItem: () => 'zh-Hant', setItem: (_, value) => stored.push(value) },
    })
    frame.applyDesktopSettings(settingsReply)
    const before = JSON.stringify(frame.state.settings)
    expect(await frame.saveSettings()).toBe(false)
    expect(commands.saveDesktopSettings).toHaveBeenCalledWith(expect.objectContaining({ backup_spaces: spaces.map((s) => expect.objectContaining({ id: s.id })) }), ['a', 'b', 'c'])
    expect(JSON.stringify(frame.state.settings)).toBe(before)
    expect(frame.state.errorMessage).toBe('不同的備份空間不能使用同一個資料夾。')
    expect(stored).toEqual([])

    vi.mocked(commands.saveDesktopSettings).mockImplementation((settings) => Promise.resolve(settings))
    expect(await frame.saveSettings()).toBe(true)
    expect(stored).toEqual(['zh-Hant'])
    expect(frame.state.notice).toBe('桌面設定已儲存。')
  })

  it('opens a path once at a time and tells a missing library file apart', async () => {
    const open = deferred<null>()
    const commands = fakeCommands({ openFilesystemPath: vi.fn(() => open.promise) })
    const frame = frameWith(commands)
    const first = frame.openPath('backup space folder', '/srv/a')
    void frame.openPath('backup space folder', '/srv/a')
    expect(commands.openFilesystemPath).toHaveBeenCalledTimes(1)
    open.resolve(null)
    await first
    expect(frame.state.notice).toBe('backup space folder opened.')

    vi.mocked(commands.openFilesystemFile).mockImplementation(() => Promise.reject('path does not exist: /home/ana/a/x.jpg'))
    await frame.openPath('receiver log', '/home/ana/a/x.jpg', 'file', { name: 'x.jpg', path: '/home/ana/a/x.jpg' })
    expect(frame.state.errorMessage).toBe('The original file is not available at its recorded backup location.')
    expect(frame.state.errorDetail).toBe('path does not exist: [local-path]')
  })

  it('adopts spaces created elsewhere unless a task started meanwhile', async () => {
    const reply = deferred<unknown>()
    const commands = fakeCommands()
    const frame = frameWith(commands)
    frame.applyDesktopSettings({ backup_spaces: spaces.slice(0, 1) })
    vi.mocked(commands.desktopSettings).mockImplementation(() => reply.promise)
    const sync = frame.syncNewSpaces(['a', 'b'])
    reply.resolve(settingsReply)
    await sync
    expect(frame.spaces.map((space) => space.id)).toEqual(['a', 'b'])

    const late = deferred<unknown>()
    vi.mocked(commands.desktopSettings).mockImplementation(() => late.promise)
    const second = frame.syncNewSpaces(['a', 'b', 'c'])
    void frame.withTask('Saving desktop settings', () => Promise.resolve())
    late.resolve(settingsReply)
    await second
    expect(frame.spaces.map((space) => space.id)).toEqual(['a', 'b'])
  })
})

describe('issues from the frame', () => {
  it('presents a failed receiver start, blocking for a folder another receiver holds', async () => {
    const commands = fakeCommands({
      ensureBackupSpaceReceiver: vi.fn(() => Promise.reject('another receiver is already using this backup folder')),
    })
    const frame = frameWith(commands)
    frame.applyDesktopSettings(settingsReply)
    await flushPromises()
    const issue = frame.issues.state.currentIssue
    expect(issue).toMatchObject({ kind: 'receiver-start', blocking: true, summary: 'Another Corvanta receiver is using this backup folder.' })
    expect(issue?.technicalDetail).toBe('another receiver is already using this backup folder')
  })

  it('reports a duplicate folder by selecting the existing space, forced past a dismissal', async () => {
    const frame = frameWith(fakeCommands())
    frame.applyDesktopSettings(settingsReply)
    await flushPromises()
    frame.reportDuplicateFolder(spaces[1]!, '/srv/b/')
    expect(frame.state.selectedID).toBe('b')
    expect(frame.state.notice).toBe('This folder is already used by B. Select another folder.')
    frame.issues.dismissIssue()
    frame.reportDuplicateFolder(spaces[1]!, '/srv/b/')
    expect(frame.issues.state.currentIssue?.fingerprint).toBe('duplicate-folder:b:b')
  })

  it('evaluates the selected space when its status changes', async () => {
    const frame = frameWith(fakeCommands({ backupSpaceLocalStatuses: vi.fn(() => Promise.resolve([])) }))
    frame.applyDesktopSettings(settingsReply)
    await flushPromises()
    frame.state.statuses = { a: statusOf({ id: 'a', path_exists: false }) }
    await flushPromises()
    expect(frame.issues.state.currentIssue?.kind).toBe('missing-folder')
    frame.state.statuses = { a: statusOf({ id: 'a' }) }
    await flushPromises()
    expect(frame.issues.state.currentIssue).toBeUndefined()
  })

  it('runs an action on the issue\'s space after completing the issue', async () => {
    const commands = fakeCommands({ backupSpaceLocalStatuses: vi.fn(() => Promise.resolve([])) })
    const frame = frameWith(commands)
    frame.applyDesktopSettings(settingsReply)
    await flushPromises()
    frame.presentIssue('low-disk', { space: spaces[2]! })
    await frame.runIssueAction('secondary')
    expect(commands.openPlatformSettings).toHaveBeenCalledWith('disk')
    frame.presentIssue('low-disk', { space: spaces[2]! })
    await frame.runIssueAction('primary')
    expect(frame.issues.state.currentIssue).toBeUndefined()
    expect(commands.openFilesystemPath).toHaveBeenCalledWith('/srv/c')
    expect(frame.state.selectedID).toBe('c')
  })

  // The actions whose operation belongs to a view that has not landed yet; this
  // list empties as those views arrive.
  it('lists the actions still without an operation', () => {
    const frame = frameWith(fakeCommands())
    const waiting = Object.entries(frame.hooks)
      .filter(([, hook]) => hook.toString().replace(/\s/g, '').endsWith('=>{}'))
      .map(([name]) => name)
    expect(waiting).toEqual(expect.arrayContaining(['refreshPairing', 'chooseFolderForNewSpace', 'relinkFolder', 'confirmRemoveSpace', 'runLibraryAudit', 'openConnectionDialog', 'refreshRecentLogs', 'runSystemCheck', 'runDesktopEnvironmentCheck', 'refreshConnectionTest']))
  })
})
