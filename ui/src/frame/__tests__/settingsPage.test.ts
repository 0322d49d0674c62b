// The settings page's automatic save, reload, close and log storage, with fake
// timers and scripted commands.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import type { LanguagePreference } from '../../i18n/language'
import { normalizeSettings } from '../settings'
import { createSettingsPage, type SettingsPageDeps } from '../settingsPage'

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

function harness(overrides: Partial<SettingsPageDeps> = {}) {
  const held = reactive({
    settings: normalizeSettings({ backup_spaces: [{ id: 'a', name: 'A', path: '/srv/a' }] }),
    language: 'en' as LanguagePreference,
    view: 'settings',
    stored: 'en' as LanguagePreference,
  })
  const events: string[] = []
  const deps: SettingsPageDeps = {
    canUseRuntime: true,
    settingsLoaded: () => true,
    setSettingsLoaded: () => {},
    settings: () => held.settings,
    languagePreference: () => held.language,
    setLanguagePreference: (value) => {
      held.language = value
    },
    readLanguagePreference: () => held.stored,
    storeLanguagePreference: (value) => {
      held.stored = value
    },
    normalizeSettings: (value) => normalizeSettings(value),
    applyDesktopSettings: (reply) => {
      held.settings = normalizeSettings(reply)
    },
    knownBackupSpaceIds: () => held.settings.backup_spaces.map((space) => space.id),
    settingsShown: () => held.view === 'settings',
    saveDesktopSettings: vi.fn((settings) => {
      events.push(`save@${Date.now()}`)
      return Promise.resolve<unknown>(settings)
    }),
    desktopSettings: vi.fn(() => Promise.resolve<unknown>({ backup_spaces: [{ id: 'a', name: 'A', path: '/srv/a' }], archive_rule: 'flat' })),
    logStorageSummary: vi.fn(() => Promise.resolve<unknown>({ path: '/srv/a/.corvanta/logs', bytes: 2048, file_count: 3 })),
    clearLogs: vi.fn(() => Promise.resolve<unknown>({ path: '/srv/a/.corvanta/logs', bytes: 0, file_count: 3 })),
    runEnvironmentCheck: vi.fn(() => Promise.resolve(true)),
    withTask: (_label, operation) => operation(),
    handleError: vi.fn(),
    clearError: () => {},
    setNotice: vi.fn(),
    goToOverview: () => {
      held.view = 'overview'
    },
    now: () => Date.now(),
    ...overrides,
  }
  const page = createSettingsPage(deps)
  page.entering()
  return { page, held, deps, events }
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 })
})
afterEach(() => {
  vi.useRealTimers()
})

describe('automatic save', () => {
  it('makes one save 280 ms after the last of three changes, then shows "saved" for 2400 ms', async () => {
    const { page, held, deps, events } = harness()
    held.settings.launch_at_login = false
    await vi.advanceTimersByTimeAsync(100)
    held.settings.start_receiver_on_open = true
    await vi.advanceTimersByTimeAsync(100)
    held.settings.warn_before_sleep_interrupts = true
    expect(page.state.saveState).toBe('saving')
    await vi.advanceTimersByTimeAsync(279)
    expect(events).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(events).toEqual(['save@480'])
    const [sent, ids] = vi.mocked(deps.saveDesktopSettings).mock.calls[0]!
    expect(sent).toMatchObject({ launch_at_login: false, start_receiver_on_open: true, warn_before_sleep_interrupts: true })
    expect(ids).toEqual(['a'])
    expect(page.state.saveState).toBe('saved')
    await vi.advanceTimersByTimeAsync(2399)
    expect(page.state.saveState).toBe('saved')
    await vi.advanceTimersByTimeAsync(1)
    expect(page.state.saveState).toBe('idle')
  })

  it('makes exactly one more save for a change during a save', async () => {
    const first = deferred<unknown>()
    const saves: unknown[] = []
    const save = vi.fn((settings: unknown) => {
      saves.push(settings)
      return saves.length === 1 ? first.promise : Promise.resolve(settings)
    })
    const { page, held } = harness({ saveDesktopSettings: save })
    held.settings.archive_rule = 'yyyy'
    await vi.advanceTimersByTimeAsync(280)
    held.settings.archive_rule = 'flat'
    held.settings.launch_at_login = false
    await vi.advanceTimersByTimeAsync(1000)
    expect(save).toHaveBeenCalledTimes(1)
    first.resolve({})
    await vi.advanceTimersByTimeAsync(10)
    expect(save).toHaveBeenCalledTimes(2)
    expect(saves[1]).toMatchObject({ archive_rule: 'flat', launch_at_login: false })
    expect(page.state.saveState).toBe('saved')
    await vi.advanceTimersByTimeAsync(5000)
    expect(save).toHaveBeenCalledTimes(2)
  })

  it('saves a language change once, storing the preference first, with the settings unchanged', async () => {
    const { held, deps } = harness()
    const before = normalizeSettings(held.settings)
    held.language = 'zh-Hans'
    expect(held.stored).toBe('zh-Hans')
    await vi.advanceTimersByTimeAsync(280)
    expect(deps.saveDesktopSettings).toHaveBeenCalledTimes(1)
    expect(vi.mocked(deps.saveDesktopSettings).mock.calls[0]![0]).toEqual(before)
  })

  it('does nothing outside the shell or before the settings are loaded', async () => {
    for (const overrides of [{ canUseRuntime: false }, { settingsLoaded: () => false }]) {
      const { held, deps, page } = harness(overrides)
      held.settings.launch_at_login = false
      await vi.advanceTimersByTimeAsync(1000)
      expect(deps.saveDesktopSettings).not.toHaveBeenCalled()
      expect(page.state.saveState).toBe('idle')
    }
  })

  it('saves a pending change at once when the page is left', async () => {
    const { page, held, deps } = harness()
    held.settings.archive_rule = 'flat'
    held.view = 'overview'
    page.leaving()
    await vi.advanceTimersByTimeAsync(0)
    expect(deps.saveDesktopSettings).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1000)
    expect(deps.saveDesktopSettings).toHaveBeenCalledTimes(1)
  })

  it('keeps the values and shows "error" on a failed save; Retry saves with no delay', async () => {
    const save = vi.fn().mockRejectedValueOnce('unable to save desktop settings: disk').mockResolvedValue({})
    const { page, held, deps } = harness({ saveDesktopSettings: save })
    held.settings.archive_rule = 'flat'
    await vi.advanceTimersByTimeAsync(280)
    expect(page.state.saveState).toBe('error')
    expect(deps.handleError).toHaveBeenCalledWith('unable to save desktop settings: disk')
    expect(held.settings.archive_rule).toBe('flat')
    page.retrySave()
    await vi.advanceTimersByTimeAsync(0)
    expect(save).toHaveBeenCalledTimes(2)
    expect(page.state.saveState).toBe('saved')
  })
})

describe('close', () => {
  it('stays on the page when the save fails', async () => {
    const { page, held } = harness({ saveDesktopSettings: vi.fn(() => Promise.reject('unable to save')) })
    held.settings.launch_at_login = false
    await page.close()
    expect(held.view).toBe('settings')
    expect(page.state.saveState).toBe('error')
  })

  it('leaves without a call when nothing is unsaved', async () => {
    const { page, held, deps } = harness()
    await page.close()
    expect(held.view).toBe('overview')
    expect(deps.saveDesktopSettings).not.toHaveBeenCalled()
  })
})

describe('reload', () => {
  it('reloads at once without unsaved changes and shows the reload notice without saving', async () => {
    const { page, held, deps } = harness()
    page.requestReload()
    expect(page.state.reloadDialogOpen).toBe(false)
    await vi.advanceTimersByTimeAsync(0)
    expect(held.settings.archive_rule).toBe('flat')
    expect(page.state.saveState).toBe('saved')
    expect(page.state.saveNotice).toBe('Settings reloaded from this computer.')
    await vi.advanceTimersByTimeAsync(1000)
    expect(deps.saveDesktopSettings).not.toHaveBeenCalled()
  })

  it('asks first with unsaved changes', async () => {
    const { page, held, deps } = harness({ saveDesktopSettings: vi.fn(() => Promise.reject('unable to save')) })
    held.settings.launch_at_login = false
    await vi.advanceTimersByTimeAsync(280)
    page.requestReload()
    expect(page.state.reloadDialogOpen).toBe(true)
    expect(deps.desktopSettings).not.toHaveBeenCalled()
    await page.confirmReload()
    expect(page.state.reloadDialogOpen).toBe(false)
    expect(held.settings.launch_at_login).toBe(true)
    expect(page.unsaved()).toBe(false)
  })

  it('drops the result without a word when the snapshot changed meanwhile', async () => {
    const reply = deferred<unknown>()
    const { page, held, deps } = harness({ desktopSettings: vi.fn(() => reply.promise) })
    const reloaded = page.reload()
    held.settings.launch_at_login = false
    reply.resolve({ ...held.settings, launch_at_login: true, archive_rule: 'flat' })
    await reloaded
    expect(held.settings).toMatchObject({ launch_at_login: false, archive_rule: 'yyyy-mm' })
    expect(page.state.saveNotice).toBe('')
    expect(deps.handleError).not.toHaveBeenCalled()
  })
})

describe('log storage', () => {
  it('loads once within 30 s, and the cleared summary counts as fresh', async () => {
    const { page, deps } = harness()
    await vi.advanceTimersByTimeAsync(0)
    page.entering()
    await vi.advanceTimersByTimeAsync(29_000)
    page.entering()
    expect(deps.logStorageSummary).toHaveBeenCalledTimes(1)
    expect(page.state.logStorage.bytes).toBe(2048)
    page.requestClearLogs()
    expect(page.state.clearDialogOpen).toBe(true)
    await page.confirmClearLogs()
    expect(page.state.clearDialogOpen).toBe(false)
    expect(page.state.logStorage.bytes).toBe(0)
    expect(deps.setNotice).toHaveBeenCalledWith('Logs and diagnostic snapshots cleared.')
    await vi.advanceTimersByTimeAsync(29_000)
    page.entering()
    expect(deps.logStorageSummary).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(2_000)
    page.entering()
    expect(deps.logStorageSummary).toHaveBeenCalledTimes(2)
  })

  it('notes no time for a failed load, so the next entry tries again', async () => {
    const summary = vi.fn().mockRejectedValueOnce('unable to inspect Corvanta diagnostics: x').mockResolvedValue({ path: '', bytes: 0, file_count: 0 })
    const { page } = harness({ logStorageSummary: summary })
    await vi.advanceTimersByTimeAsync(0)
    page.entering()
    await vi.advanceTimersByTimeAsync(0)
    expect(summary).toHaveBeenCalledTimes(2)
  })

  it('gives only the notice for 0 bytes and 0 files, and keeps the dialog open on a failed clean', async () => {
    const { page, deps } = harness({
      logStorageSummary: vi.fn(() => Promise.resolve<unknown>({ path: '/x', bytes: 0, file_count: 0 })),
    })
    await vi.advanceTimersByTimeAsync(0)
    page.requestClearLogs()
    expect(page.state.clearDialogOpen).toBe(false)
    expect(page.state.actionNotice).toBe('There is no diagnostic data to clear.')
    await vi.advanceTimersByTimeAsync(2400)
    expect(page.state.actionNotice).toBe('')

    const failing = harness({ clearLogs: vi.fn(() => Promise.reject('unable to inspect Corvanta diagnostics: busy')) })
    await vi.advanceTimersByTimeAsync(0)
    failing.page.requestClearLogs()
    await failing.page.confirmClearLogs()
    expect(failing.page.state.clearDialogOpen).toBe(true)
    expect(failing.deps.handleError).toHaveBeenCalled()
    expect(deps.clearLogs).not.toHaveBeenCalled()
  })

  it('runs the checks once at a time and then shows the action notice', async () => {
    const check = deferred<boolean>()
    const { page, deps } = harness({ runEnvironmentCheck: vi.fn(() => check.promise) })
    const first = page.runChecks()
    void page.runChecks()
    expect(page.state.isRunningChecks).toBe(true)
    check.resolve(true)
    await first
    expect(deps.runEnvironmentCheck).toHaveBeenCalledTimes(1)
    expect(page.state.actionNotice).toBe('Checks completed without reloading your settings.')
  })
})

