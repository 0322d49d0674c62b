// The status poll and its signature, through the frame with fake timers and a
// fake command bridge.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { BackupSpaceLocalStatus } from '../../types'
import { createFrame, type FrameCommands } from '../frame'
import { statusSignature } from '../statusSignature'
import { statusOf } from './navigation.test'

const spaces = ['a', 'b'].map((id) => ({ id, name: id.toUpperCase(), path: `/srv/${id}`, created_at: 'x', updated_at: 'x' }))

function deferred<T>() {
  let resolve!: (value: T) => void
  const promise = new Promise<T>((res) => {
    resolve = res
  })
  return { promise, resolve }
}

const statusesOf = (fields: Partial<BackupSpaceLocalStatus> = {}) =>
  spaces.map((space) => statusOf({ id: space.id, name: space.name, path: space.path, receiver_running: false, receiver_uptime_seconds: 0, ...fields }))

function setup(options: { held?: typeof spaces; reply?: () => Promise<BackupSpaceLocalStatus[]>; visible?: boolean } = {}) {
  const page = { visibility: (options.visible ?? true ? 'visible' : 'hidden') as DocumentVisibilityState }
  const statuses = vi.fn(options.reply ?? (() => Promise.resolve(statusesOf())))
  const commands: FrameCommands = {
    desktopSettings: vi.fn(() => Promise.resolve<unknown>({ backup_spaces: options.held ?? spaces })),
    saveDesktopSettings: vi.fn((settings) => Promise.resolve<unknown>(settings)),
    revealMainWindow: vi.fn(() => Promise.resolve(null)),
    openFilesystemPath: vi.fn(() => Promise.resolve(null)),
    openFilesystemFile: vi.fn(() => Promise.resolve(null)),
    backupSpaceLocalStatuses: statuses,
    // Starts that never end keep the receiver start out of the poll's counts.
    ensureBackupSpaceReceiver: vi.fn(() => new Promise<never>(() => {})),
    checkForAppUpdate: vi.fn(() => Promise.reject('no updates')),
    openPlatformSettings: vi.fn(() => Promise.resolve(null)),
    chooseBackupDirectory: vi.fn(() => Promise.resolve(null)),
    removeBackupSpaceReceiverSession: vi.fn(() => Promise.resolve(null)),
    openCorvantaDownloads: vi.fn(() => Promise.resolve(null)),
  }
  const frame = createFrame({
    canUseRuntime: true,
    commands,
    nextFrame: () => Promise.resolve(),
    log: () => {},
    languages: () => ({ languages: ['en-US'], language: 'en-US' }),
    storage: { getItem: () => null, setItem: () => {} },
    visibility: () => page.visibility,
  })
  frame.applyDesktopSettings({ backup_spaces: options.held ?? spaces })
  return { frame, statuses, commands, page }
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 })
})
afterEach(() => {
  vi.useRealTimers()
})

describe('poll schedule', () => {
  it.each<[string, boolean, number, number]>([
    ['visible: every second', true, 5000, 5],
    ['hidden: every eight seconds', false, 16000, 2],
    ['hidden, just before the second tick', false, 15999, 1],
  ])('%s', async (_, visible, elapsed, calls) => {
    const { frame, statuses } = setup({ visible })
    frame.mount()
    await vi.advanceTimersByTimeAsync(elapsed)
    expect(statuses).toHaveBeenCalledTimes(calls)
    frame.unmount()
  })

  it('a visibility change restarts the timer with the new period and loads at once when shown', async () => {
    const { frame, statuses, page } = setup({ visible: false })
    frame.mount()
    await vi.advanceTimersByTimeAsync(7000)
    expect(statuses).toHaveBeenCalledTimes(0)
    page.visibility = 'visible'
    document.dispatchEvent(new Event('visibilitychange'))
    await vi.advanceTimersByTimeAsync(0)
    expect(statuses).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(3000)
    expect(statuses).toHaveBeenCalledTimes(4)
    page.visibility = 'hidden'
    window.dispatchEvent(new Event('focus'))
    await vi.advanceTimersByTimeAsync(7999)
    expect(statuses).toHaveBeenCalledTimes(4)
    await vi.advanceTimersByTimeAsync(1)
    expect(statuses).toHaveBeenCalledTimes(5)
    frame.unmount()
    await vi.advanceTimersByTimeAsync(60000)
    expect(statuses).toHaveBeenCalledTimes(5)
    expect(frame.isPolling()).toBe(false)
  })

  it('ticks without calling while no space is held', async () => {
    const { frame, statuses } = setup({ held: [] })
    frame.mount()
    frame.handleVisibilityChange()
    await vi.advanceTimersByTimeAsync(5000)
    expect(frame.isPolling()).toBe(true)
    expect(statuses).not.toHaveBeenCalled()
    frame.unmount()
  })

  it('drops a quiet load during a load; the refresh waits, loads again and announces', async () => {
    const replies: ReturnType<typeof deferred<BackupSpaceLocalStatus[]>>[] = []
    const { frame, statuses } = setup({
      reply: () => {
        const reply = deferred<BackupSpaceLocalStatus[]>()
        replies.push(reply)
        return reply.promise
      },
    })
    const quiet = frame.loadBackupSpaceLocalStatuses(false)
    void frame.loadBackupSpaceLocalStatuses(false)
    const refresh = frame.loadBackupSpaceLocalStatuses(true)
    await vi.advanceTimersByTimeAsync(0)
    expect(statuses).toHaveBeenCalledTimes(1)
    expect(frame.state.backupSpaceStatusesRefreshing).toBe(false)
    replies[0]!.resolve(statusesOf())
    await quiet
    await vi.advanceTimersByTimeAsync(0)
    expect(statuses).toHaveBeenCalledTimes(2)
    expect(frame.state.backupSpaceStatusesRefreshing).toBe(true)
    replies[1]!.resolve(statusesOf())
    await refresh
    expect(frame.state.notice).toBe('Backup space panels refreshed.')
    expect(frame.state.backupSpaceStatusesRefreshing).toBe(false)
  })

  it('reports a failing poll at every tick, keeps the statuses and keeps ticking', async () => {
    let failures = 0
    const { frame, statuses } = setup({
      reply: () => (statuses.mock.calls.length > 1 ? Promise.reject(`receiver status unavailable: attempt ${(failures += 1)}`) : Promise.resolve(statusesOf())),
    })
    frame.mount()
    await vi.advanceTimersByTimeAsync(1000)
    const accepted = frame.state.statuses
    for (const attempt of [1, 2, 3]) {
      await vi.advanceTimersByTimeAsync(1000)
      expect(frame.state.errorDetail).toBe(`receiver status unavailable: attempt ${attempt}`)
    }
    expect(frame.state.statuses).toBe(accepted)
    expect(frame.issues.state.currentIssue).toBeDefined()
    frame.unmount()
  })
})

describe('signature', () => {
  it('accepts every quiet reply while an uptime grows, and ignores unchanged stopped receivers', async () => {
    let uptime = 0
    let running = true
    const { frame } = setup({ reply: () => Promise.resolve(statusesOf(running ? { receiver_running: true, receiver_uptime_seconds: (uptime += 1) } : {})) })
    await frame.loadBackupSpaceLocalStatuses(false)
    const first = frame.state.statuses
    await frame.loadBackupSpaceLocalStatuses(false)
    expect(frame.state.statuses).not.toBe(first)
    running = false
    await frame.loadBackupSpaceLocalStatuses(false)
    const stopped = frame.state.statuses
    await frame.loadBackupSpaceLocalStatuses(false)
    await frame.loadBackupSpaceLocalStatuses(false)
    expect(frame.state.statuses).toBe(stopped)
  })

  it.each<[string, Partial<BackupSpaceLocalStatus>]>([
    ['the volume unmounted flag', { backup_volume_unmounted: true }],
    ['a device name', { device_name: 'Ana’s iPhone' }],
    ['the port', { receiver_port: 8790 }],
  ])('a change of %s alone is ignored, and shows with the next accepted change', async (_, change) => {
    let reply = statusesOf()
    const { frame } = setup({ reply: () => Promise.resolve(reply) })
    await frame.loadBackupSpaceLocalStatuses(false)
    const before = frame.state.statuses
    reply = statusesOf(change)
    await frame.loadBackupSpaceLocalStatuses(false)
    expect(frame.state.statuses).toBe(before)
    reply = statusesOf({ ...change, resource_count: 1 })
    await frame.loadBackupSpaceLocalStatuses(false)
    expect(frame.state.statuses.a).toMatchObject(change)
  })

  it('writes the fields in order, booleans as 1 and 0, null as empty, rates rounded', () => {
    const status = statusOf({
      id: 's', receiver_uptime_seconds: 7, device_id: null, active_upload_bytes_per_second: 10.6,
      audit_failed_resource_count: undefined as unknown as number, receiver_log_lines: ['one', 'two'],
      active_resources: [
        { resource_id: 'r1', upload_id: 'u', filename: 'a', media_type: 'photo', status: 'uploading', received_bytes: 5, size: 9, bytes_per_second: 2.4, updated_at: 't1' },
        { resource_id: 'r2', upload_id: 'u', filename: 'b', media_type: 'photo', status: 'pending', received_bytes: 0, size: 3, updated_at: 't2' },
      ],
    })
    const fields = statusSignature([status, statusOf({ id: 't' })]).split(';')[0]!.split('|')
    expect(fields.slice(0, 8)).toEqual(['s', '1', '1', '0', '1', '7', '', '0'])
    expect(fields[16]).toBe('0')
    expect(fields[30]).toBe('11')
    expect(fields[33]).toBe('one\ntwo')
    expect(fields[34]).toBe('r1:uploading:5:9:2:t1,r2:pending:0:3:0:t2')
    expect(fields).toHaveLength(35)
  })
})
