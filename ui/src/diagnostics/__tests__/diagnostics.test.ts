// The diagnostics operations and the logs poll with fake timers, a fake invoke
// and a visibility stub.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { createFrame } from '../../frame/frame'
import { statusOf } from '../../frame/__tests__/navigation.test'
import { createDiagnostics, logsPollInterval } from '../diagnostics'

const spaces = ['a', 'b'].map((id) => ({ id, name: id.toUpperCase(), path: `/srv/${id}`, created_at: 'x', updated_at: 'x' }))

function deferred<T>() {
  let resolve!: (value: T) => void
  const promise = new Promise<T>((res) => (resolve = res))
  return { promise, resolve }
}

function setup(replies: Record<string, (payload: Record<string, unknown>) => unknown> = {}) {
  const frame = createFrame({
    canUseRuntime: true,
    nextFrame: () => Promise.resolve(),
    log: () => {},
    languages: () => ({ languages: ['en-US'], language: 'en-US' }),
    storage: { getItem: () => null, setItem: () => {} },
    commands: {
      desktopSettings: () => Promise.resolve({ backup_spaces: spaces }),
      saveDesktopSettings: (settings) => Promise.resolve(settings),
      revealMainWindow: () => Promise.resolve(null),
      openFilesystemPath: () => Promise.resolve(null),
      openFilesystemFile: () => Promise.resolve(null),
      backupSpaceLocalStatuses: () =>
        Promise.resolve(spaces.map((space) => statusOf({ id: space.id, device_count: 1, receiver_running: true, receiver_url: `https://127.0.0.1:87${space.id === 'a' ? 70 : 71}` }))),
      ensureBackupSpaceReceiver: () => Promise.resolve({ receiver_url: 'https://127.0.0.1:8770', port: 8770 }),
      checkForAppUpdate: () => Promise.reject('none'),
      openPlatformSettings: () => Promise.resolve(null),
      chooseBackupDirectory: () => Promise.resolve(null),
      removeBackupSpaceReceiverSession: () => Promise.resolve(null),
      openCorvantaDownloads: () => Promise.resolve(null),
    },
  })
  const calls: { name: string; payload: Record<string, unknown> }[] = []
  const defaults: Record<string, (payload: Record<string, unknown>) => unknown> = {
    backup_space_recent_logs: (payload) => ({ space_id: payload.spaceId, generated_at: '', minutes: 10, line_count: 1, lines: ['[t] tick'] }),
    network_performance_diagnostics: () => ({ connection_type: 'ethernet' }),
    desktop_environment_check: () => ({ receiver_reachable: true, checked_at: '2026-03-01T09:00:00Z' }),
    receiver_probe: () => ({ status: 'ok' }),
    open_platform_settings: () => null,
    export_backup_space_logs: () => ({ line_count: 42 }),
  }
  const invoke = vi.fn(async (name: string, payload: Record<string, unknown> = {}) => {
    calls.push({ name, payload })
    const reply = (replies[name] ?? defaults[name])?.(payload)
    if (reply instanceof Error) throw reply.message
    return reply
  })
  let hidden = false
  let clock = 100
  const diagnostics = createDiagnostics(frame, {
    invoke: invoke as never,
    isHidden: () => hidden,
    clock: () => clock,
  })
  frame.applyDesktopSettings({ backup_spaces: spaces })
  const named = (name: string) => calls.filter((call) => call.name === name)
  return {
    frame,
    diagnostics,
    calls,
    named,
    hide: (value: boolean) => (hidden = value),
    advanceClock: (ms: number) => (clock += ms),
  }
}

async function settle() {
  for (let i = 0; i < 5; i += 1) await vi.advanceTimersByTimeAsync(0)
}

async function enterLogs(frame: ReturnType<typeof setup>['frame']) {
  await frame.loadStatuses()
  frame.navigateTo('logs')
  await nextTick()
  await settle()
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 })
})
afterEach(() => {
  vi.useRealTimers()
})

describe('logs poll', () => {
  it('ticks at once with two silent checks, then every 3000 ms while shown and visible', async () => {
    const { frame, named, hide } = setup()
    await enterLogs(frame)
    expect(frame.state.activeView).toBe('logs')
    expect(named('backup_space_recent_logs')).toHaveLength(1)
    expect(named('desktop_environment_check')).toHaveLength(1)
    expect(named('network_performance_diagnostics').length).toBeGreaterThanOrEqual(1)
    expect(frame.state.notice).toBe('')
    expect(frame.state.workingLabel).toBe('')

    await vi.advanceTimersByTimeAsync(logsPollInterval)
    expect(named('backup_space_recent_logs')).toHaveLength(2)

    hide(true)
    await vi.advanceTimersByTimeAsync(logsPollInterval * 2)
    expect(named('backup_space_recent_logs')).toHaveLength(2)
    hide(false)
    await vi.advanceTimersByTimeAsync(logsPollInterval)
    expect(named('backup_space_recent_logs')).toHaveLength(3)

    frame.navigateTo('overview')
    await nextTick()
    await vi.advanceTimersByTimeAsync(logsPollInterval * 3)
    expect(named('backup_space_recent_logs')).toHaveLength(3)

    const checksBefore = named('desktop_environment_check').length
    frame.navigateTo('logs')
    await nextTick()
    await settle()
    expect(named('backup_space_recent_logs')).toHaveLength(4)
    expect(named('desktop_environment_check')).toHaveLength(checksBefore + 1)
  })

  it('restarts for a new space and never runs two ticks at once', async () => {
    const slow = deferred<unknown>()
    let first = true
    const { frame, named } = setup({
      backup_space_recent_logs: (payload) => {
        if (first) {
          first = false
          return slow.promise
        }
        return { space_id: payload.spaceId, line_count: 0, lines: [] }
      },
    })
    await enterLogs(frame)
    await vi.advanceTimersByTimeAsync(logsPollInterval * 2)
    expect(named('backup_space_recent_logs')).toHaveLength(1)
    slow.resolve({ space_id: 'a', line_count: 1, lines: ['x'] })
    await settle()
    frame.state.selectedID = 'b'
    await nextTick()
    await settle()
    expect(named('backup_space_recent_logs').map((call) => call.payload.spaceId)).toEqual(['a', 'b'])
    await vi.advanceTimersByTimeAsync(logsPollInterval)
    expect(named('backup_space_recent_logs').map((call) => call.payload.spaceId)).toEqual(['a', 'b', 'b'])
  })
})

describe('operations', () => {
  it('shares one running environment check between callers', async () => {
    const reply = deferred<unknown>()
    const { frame, diagnostics, named } = setup({ desktop_environment_check: () => reply.promise })
    await settle()
    const silent = diagnostics.runDesktopEnvironmentCheck(false)
    const shown = diagnostics.runDesktopEnvironmentCheck(true)
    expect(frame.state.workingLabel).toBe('Checking desktop environment')
    reply.resolve({ receiver_reachable: false, checked_at: 't' })
    expect(await Promise.all([silent, shown])).toEqual([true, true])
    expect(named('desktop_environment_check')).toEqual([{ name: 'desktop_environment_check', payload: { baseUrl: frame.state.receiverURL } }])
    expect(frame.state.notice).toBe('Desktop environment checked. Receiver needs attention.')
    const held = diagnostics.state.environmentCheck
    await diagnostics.runDesktopEnvironmentCheck(false)
    expect(named('desktop_environment_check')).toHaveLength(2)
    // The same reply keeps the held object.
    expect(diagnostics.state.environmentCheck).toBe(held)
  })

  it('reports a failed environment check as failure', async () => {
    const { frame, diagnostics } = setup({ desktop_environment_check: () => new Error('probe failed') })
    expect(await diagnostics.runDesktopEnvironmentCheck()).toBe(false)
    expect(frame.state.errorDetail).toContain('probe failed')
  })

  it('times the connection test, and makes no probe without a receiver URL', async () => {
    const { frame, diagnostics, named, advanceClock } = setup({
      receiver_probe: () => {
        advanceClock(0.4)
        return {}
      },
    })
    await frame.loadStatuses()
    await diagnostics.runLocalNetworkTest()
    expect(named('receiver_probe')).toEqual([{ name: 'receiver_probe', payload: { baseUrl: 'https://127.0.0.1:8770' } }])
    expect(diagnostics.state.receiverRoundTripMs).toBe(1)
    expect(frame.state.notice).toBe('Local network path checked.')

    frame.state.statuses = { ...frame.state.statuses, a: statusOf({ id: 'a', receiver_url: '  ' }) }
    frame.loadStatuses = async () => {}
    await diagnostics.runLocalNetworkTest()
    expect(named('receiver_probe')).toHaveLength(1)
    expect(diagnostics.state.receiverRoundTripMs).toBeUndefined()
    expect(frame.state.notice).toBe('Receiver is not reachable.')
  })

  it('runs the system check in its order and ends with its notice', async () => {
    const { frame, diagnostics, calls } = setup()
    await frame.loadStatuses()
    calls.length = 0
    await diagnostics.runSystemCheck()
    expect(calls.map((call) => call.name)).toEqual(['desktop_environment_check', 'network_performance_diagnostics', 'backup_space_recent_logs'])
    expect(frame.state.notice).toBe('System check completed for this backup space.')
    expect(diagnostics.state.backupSpaceRecentLogWindows.a?.lines).toEqual(['[t] tick'])
  })

  it('exports the complete log; a cancelled dialog shows nothing', async () => {
    let answer: unknown = { line_count: 42 }
    const { frame, diagnostics } = setup({ export_backup_space_logs: () => answer })
    await diagnostics.exportBackupSpaceLogs(spaces[0]!)
    expect(frame.state.notice).toBe('Complete log exported: 42 lines.')
    frame.state.notice = ''
    answer = null
    await diagnostics.exportBackupSpaceLogs(spaces[0]!)
    expect(frame.state.notice).toBe('')
    expect(frame.issues.state.currentIssue).toBeUndefined()
  })

  it('keeps the previous lines when a refresh fails', async () => {
    let fail = false
    const { frame, diagnostics } = setup({
      backup_space_recent_logs: () => (fail ? new Error('The backup folder is unavailable. Connect the original drive or choose another folder.') : { line_count: 1, lines: ['kept'] }),
    })
    await diagnostics.refreshBackupSpaceRecentLogs(spaces[0]!)
    expect(frame.state.notice).toBe('Recent logs loaded: 1 line.')
    fail = true
    await diagnostics.refreshBackupSpaceRecentLogs(spaces[0]!)
    expect(diagnostics.state.backupSpaceRecentLogWindows.a?.lines).toEqual(['kept'])
    expect(frame.state.errorMessage).not.toBe('')
  })
})
