// What the settings page runs in `App`: the automatic save (debounced, one at a
// time), the reload, the checks, the log-storage summary and the log cleanup.
import { reactive, watch } from 'vue'
import type { Key } from '../i18n/keys'
import type { LanguagePreference } from '../i18n/language'
import type { DesktopSettings } from '../types'
import type { Frame } from './frame'

export type SaveState = 'idle' | 'saving' | 'saved' | 'error'

export interface LogStorageSummary {
  path: string
  bytes: number
  file_count: number
}

export const saveDelay = 280
export const savedDuration = 2400
export const actionNoticeDuration = 2400
export const logSummaryFreshness = 30_000

export interface SettingsPageDeps {
  canUseRuntime: boolean
  settingsLoaded: () => boolean
  setSettingsLoaded: () => void
  settings: () => DesktopSettings
  languagePreference: () => LanguagePreference
  setLanguagePreference: (value: LanguagePreference) => void
  readLanguagePreference: () => LanguagePreference
  storeLanguagePreference: (value: LanguagePreference) => void
  normalizeSettings: (settings: unknown) => DesktopSettings
  applyDesktopSettings: (reply: unknown) => void
  knownBackupSpaceIds: () => string[]
  settingsShown: () => boolean
  saveDesktopSettings: (settings: DesktopSettings, ids: string[]) => Promise<unknown>
  desktopSettings: () => Promise<unknown>
  logStorageSummary: () => Promise<unknown>
  clearLogs: () => Promise<unknown>
  // The environment check shared with the logs view; true when it succeeded.
  runEnvironmentCheck: () => Promise<boolean>
  withTask: <T>(label: Key, operation: () => Promise<T>) => Promise<T>
  handleError: (error: unknown) => void
  clearError: () => void
  setNotice: (key: Key) => void
  goToOverview: () => void
  now?: () => number
}

function summaryOf(value: unknown): LogStorageSummary {
  const given = value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {}
  return {
    path: typeof given.path === 'string' ? given.path : '',
    bytes: typeof given.bytes === 'number' ? given.bytes : 0,
    file_count: typeof given.file_count === 'number' ? given.file_count : 0,
  }
}

export function createSettingsPage(deps: SettingsPageDeps) {
  const now = deps.now ?? (() => Date.now())
  const state = reactive({
    saveState: 'idle' as SaveState,
    saveNotice: '' as Key | '',
    actionNotice: '' as Key | '',
    isReloading: false,
    isRunningChecks: false,
    reloadDialogOpen: false,
    clearDialogOpen: false,
    logStorage: { path: '', bytes: 0, file_count: 0 } as LogStorageSummary,
  })
  let savedSnapshot = ''
  let saveTimer: ReturnType<typeof setTimeout> | undefined
  let savedTimer: ReturnType<typeof setTimeout> | undefined
  let actionTimer: ReturnType<typeof setTimeout> | undefined
  let inFlight: Promise<void> | undefined
  let saveAgain = false
  let reloadGuard = false
  let reloading: Promise<void> | undefined
  let checking: Promise<void> | undefined
  let summaryLoading: Promise<void> | undefined
  let summaryLoadedAt: number | undefined

  const snapshot = () => JSON.stringify([deps.languagePreference(), deps.settings()])
  const unsaved = () => snapshot() !== savedSnapshot
  const active = () => deps.canUseRuntime && deps.settingsLoaded()

  function clearActionNotice() {
    clearTimeout(actionTimer)
    state.actionNotice = ''
  }

  function showActionNotice(text: Key) {
    clearTimeout(actionTimer)
    state.actionNotice = text
    deps.setNotice(text)
    actionTimer = setTimeout(() => {
      state.actionNotice = ''
    }, actionNoticeDuration)
  }

  function enterSaved(notice: Key | '' = '') {
    clearTimeout(savedTimer)
    clearActionNotice()
    state.saveState = 'saved'
    state.saveNotice = notice
    savedTimer = setTimeout(() => {
      if (state.saveState !== 'saved') return
      state.saveState = 'idle'
      state.saveNotice = ''
    }, savedDuration)
  }

  function reset() {
    clearTimeout(saveTimer)
    saveTimer = undefined
    clearTimeout(savedTimer)
    clearActionNotice()
    savedSnapshot = snapshot()
    state.saveState = 'idle'
    state.saveNotice = ''
  }

  function schedule(delay: number) {
    if (!active()) return
    deps.storeLanguagePreference(deps.languagePreference())
    if (!unsaved() && !inFlight) return
    clearTimeout(savedTimer)
    clearActionNotice()
    state.saveState = 'saving'
    state.saveNotice = ''
    if (inFlight) {
      saveAgain = true
      return
    }
    clearTimeout(saveTimer)
    saveTimer = setTimeout(() => {
      saveTimer = undefined
      void saveNow()
    }, delay)
  }

  async function saveNow(): Promise<void> {
    clearTimeout(saveTimer)
    saveTimer = undefined
    if (!deps.settingsLoaded()) return
    if (inFlight) {
      saveAgain = true
      return inFlight
    }
    if (!unsaved()) {
      enterSaved()
      return
    }
    const taken = snapshot()
    const settings = deps.normalizeSettings(deps.settings())
    clearActionNotice()
    state.saveState = 'saving'
    state.saveNotice = ''
    deps.storeLanguagePreference(deps.languagePreference())
    const run = (async () => {
      try {
        await deps.saveDesktopSettings(settings, deps.knownBackupSpaceIds())
        savedSnapshot = taken
        deps.setSettingsLoaded()
        deps.clearError()
        if (snapshot() === taken) enterSaved()
      } catch (error) {
        state.saveState = 'error'
        state.saveNotice = ''
        deps.handleError(error)
      }
    })()
    inFlight = run
    try {
      await run
    } finally {
      inFlight = undefined
    }
    if (snapshot() !== taken || saveAgain) {
      saveAgain = false
      schedule(0)
    }
  }

  function commit() {
    if (!deps.settingsLoaded()) {
      clearTimeout(saveTimer)
      saveTimer = undefined
      saveAgain = false
    } else if (inFlight) saveAgain = true
    else if (saveTimer !== undefined || unsaved()) void saveNow()
  }

  async function close(): Promise<void> {
    clearTimeout(saveTimer)
    saveTimer = undefined
    await saveNow()
    if (inFlight) await inFlight
    if (state.saveState !== 'error' && !unsaved()) deps.goToOverview()
  }

  function requestReload() {
    if (unsaved()) state.reloadDialogOpen = true
    else void reload()
  }

  async function confirmReload() {
    state.reloadDialogOpen = false
    await reload()
  }

  function reload(): Promise<void> {
    reloading ??= (async () => {
      state.isReloading = true
      const taken = snapshot()
      try {
        const [reply, language] = await Promise.all([deps.desktopSettings(), Promise.resolve(deps.readLanguagePreference())])
        if (snapshot() !== taken) return
        reloadGuard = true
        clearTimeout(saveTimer)
        saveTimer = undefined
        deps.setLanguagePreference(language)
        deps.applyDesktopSettings(reply)
        reset()
        enterSaved('Settings reloaded from this computer.')
        deps.clearError()
      } catch (error) {
        deps.handleError(error)
      } finally {
        reloadGuard = false
        state.isReloading = false
        reloading = undefined
      }
    })()
    return reloading
  }

  function runChecks(): Promise<void> {
    checking ??= (async () => {
      state.isRunningChecks = true
      try {
        if (await deps.runEnvironmentCheck()) showActionNotice('Checks completed without reloading your settings.')
      } finally {
        state.isRunningChecks = false
        checking = undefined
      }
    })()
    return checking
  }

  function loadLogStorage(): Promise<void> {
    if (summaryLoading) return summaryLoading
    if (summaryLoadedAt !== undefined && now() - summaryLoadedAt < logSummaryFreshness) return Promise.resolve()
    summaryLoading = (async () => {
      try {
        const reply = summaryOf(await deps.logStorageSummary())
        if (JSON.stringify(reply) !== JSON.stringify(state.logStorage)) state.logStorage = reply
        summaryLoadedAt = now()
      } catch (error) {
        deps.handleError(error)
      } finally {
        summaryLoading = undefined
      }
    })()
    return summaryLoading
  }

  function requestClearLogs() {
    if (state.logStorage.bytes === 0 && state.logStorage.file_count === 0) showActionNotice('There is no diagnostic data to clear.')
    else state.clearDialogOpen = true
  }

  async function confirmClearLogs(): Promise<void> {
    try {
      await deps.withTask('Clearing logs and diagnostics', async () => {
        state.logStorage = summaryOf(await deps.clearLogs())
        summaryLoadedAt = now()
      })
      showActionNotice('Logs and diagnostic snapshots cleared.')
      deps.clearError()
      state.clearDialogOpen = false
    } catch (error) {
      deps.handleError(error)
    }
  }

  function entering() {
    reset()
    void loadLogStorage()
  }

  // The frame stored or read these settings itself (a space removed or relinked,
  // the settings applied): they are the saved ones, so no save of them follows.
  function adoptSaved() {
    reset()
  }

  function leaving() {
    commit()
  }

  function stop() {
    commit()
    clearTimeout(savedTimer)
    clearTimeout(actionTimer)
  }

  // Any change of the pair while the page is shown schedules a save; read at
  // once, so that the reload guard covers exactly the reload's own changes.
  const stopWatch = watch(
    snapshot,
    () => {
      if (deps.settingsShown() && !reloadGuard) schedule(saveDelay)
    },
    { flush: 'sync' },
  )

  return reactive({
    state,
    unsaved,
    entering,
    leaving,
    commit,
    saveNow,
    retrySave: () => schedule(0),
    close,
    requestReload,
    confirmReload,
    cancelReload: () => {
      state.reloadDialogOpen = false
    },
    reload,
    adoptSaved,
    showSaveNotice: (notice: Key) => enterSaved(notice),
    runChecks,
    loadLogStorage,
    requestClearLogs,
    confirmClearLogs,
    cancelClearLogs: () => {
      state.clearDialogOpen = false
    },
    stop: () => {
      stop()
      stopWatch()
    },
  })
}

export type SettingsPage = ReturnType<typeof createSettingsPage>

// The frame's named points that belong to the page.
export function connectSettingsPage(hooks: Frame['hooks'], page: SettingsPage) {
  hooks.enteringSettings = () => page.entering()
  hooks.leavingSettings = () => page.leaving()
  hooks.savedSettings = () => page.adoptSaved()
  hooks.setSettingsSaveNotice = (notice) => page.showSaveNotice(notice)
}
