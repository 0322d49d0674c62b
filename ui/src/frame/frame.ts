// The frame: the state several views read, the start sequence, navigation, space
// switches and the services every view uses. One reactive object, handed to the
// views through provide/inject (`useFrame`).
import { computed, effectScope, inject, nextTick, reactive, ref, watch, type InjectionKey } from 'vue'
import * as defaultCommands from '../commands'
import type { Key } from '../i18n/keys'
import { readLanguagePreference, resolveInterfaceLanguage, storeLanguagePreference, type LanguagePreference } from '../i18n/language'
import { translateText, type InterfaceLanguage, type NativeText, type TranslationParams } from '../i18n/translate'
import type { BackupSpace, BackupSpaceLocalStatus, DesktopSettings } from '../types'
import { classifyError, defaultErrorMessage, errorText, friendlyError, redactError, type IssueKind } from './errors'
import * as formatters from './formatters'
import * as labels from './labels'
import { navigationItems, presentationState, type ViewID } from './navigation'
import { sameFolder } from './paths'
import { createID, defaultName, interfaceDefaultSettings, normalizeSettings, nowTimestamp, systemSeams, type IdentitySeams } from './settings'
import { loadWithRetry } from './startSequence'
import { buildIssue, networkLabel, type IssueActionID, type IssueFacts, type NetworkCheck } from './issues/issue'
import { evaluateSpace } from './issues/evaluation'
import { createIssueStore } from './issues/issueStore'
import { createStatusPoll } from './statusPoll'

export type FrameCommands = typeof defaultCommands

export interface ResourceFacts {
  name: string
  path: string
}

export type { IssueFacts } from './issues/issue'

export interface FrameOptions {
  canUseRuntime: boolean
  commands?: FrameCommands
  seams?: IdentitySeams
  nextFrame?: () => Promise<void>
  log?: (line: string, error: unknown) => void
  languages?: () => { languages: readonly string[]; language: string | undefined }
  storage?: Pick<Storage, 'getItem' | 'setItem'>
  clipboard?: (text: string) => Promise<void>
  // The clock of the issue store and the evaluation.
  now?: () => number
  // The page's visibility, which sets the poll's period.
  visibility?: () => DocumentVisibilityState
}

export const noticeDuration = 6000
export const evaluationInterval = 10000

const animationFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()))

export function createFrame(options: FrameOptions) {
  const commands = options.commands ?? defaultCommands
  const seams = options.seams ?? systemSeams
  const nextFrame = options.nextFrame ?? animationFrame
  const log = options.log ?? ((line: string, error: unknown) => console.warn(line, error))
  const systemLanguages = options.languages ?? (() => ({ languages: navigator.languages ?? [], language: navigator.language }))
  const storage = options.storage ?? globalThis.localStorage
  const canUseRuntime = options.canUseRuntime
  const now = options.now ?? (() => Date.now())
  const issues = createIssueStore(now)
  let evaluationTimer: ReturnType<typeof setInterval> | undefined

  const state = reactive({
    activeView: 'overview' as ViewID,
    selectedID: '',
    settings: interfaceDefaultSettings(),
    statuses: {} as Record<string, BackupSpaceLocalStatus>,
    backupSpaceStatusesRefreshing: false,
    workingLabel: '',
    notice: '',
    errorMessage: '',
    errorDetail: '',
    settingsLoaded: false,
    presented: false,
    startupFailed: false,
    startupRetrying: false,
    switchingSpace: false,
    spaceSwitchGeneration: 0,
    backupDirectoryLabel: 'Not selected',
    backupRootText: '',
    confirmedDirectory: '',
    receiverURL: 'http://127.0.0.1:8765',
    pairingCode: '',
    pairingLink: '',
    pairingCodeExpiry: undefined as string | undefined,
    pairingCodeExpired: false,
    languagePreference: readLanguagePreference(storage, systemLanguages()) as LanguagePreference,
  })
  // Bumped on "languagechange", so that "system" follows the system's languages.
  const systemLanguagesVersion = ref(0)
  // Counts started tasks, so that a wait can tell whether one began meanwhile.
  let tasksStarted = 0
  const receiverStartsInFlight = new Set<string>()
  const pathsInFlight = new Set<string>()
  let noticeTimer: ReturnType<typeof setTimeout> | undefined

  const scope = effectScope()

  const interfaceLanguage = computed<InterfaceLanguage>(() => {
    void systemLanguagesVersion.value
    const { languages, language } = systemLanguages()
    return resolveInterfaceLanguage(state.languagePreference, languages, language)
  })
  const translate = (text: Key | NativeText, params?: TranslationParams) => translateText(text, interfaceLanguage.value, params)
  const spaces = computed(() => state.settings.backup_spaces)
  const selectedSpace = computed(() => spaces.value.find((space) => space.id === state.selectedID))
  const statusFor = (space: BackupSpace | undefined) => (space ? state.statuses[space.id] : undefined)
  const selectedStatus = computed(() => statusFor(selectedSpace.value))
  const items = computed(() => navigationItems(selectedSpace.value !== undefined, selectedStatus.value))
  const presentation = computed(() =>
    presentationState(spaces.value.length, selectedSpace.value !== undefined, selectedStatus.value),
  )
  // What the root element carries in data-presentation-state.
  const rootPresentationState = computed(() => {
    if (!state.presented) return 'starting'
    if (state.switchingSpace) return 'switching-space'
    return presentation.value
  })
  const isWorking = computed(() => state.workingLabel !== '')

  // The operation may end the label itself (`end`) in the same tick as its last
  // writes, so that its result and the cleared label render once; otherwise the
  // label goes when the operation has settled.
  async function withTask<T>(label: Key, operation: (end: () => void) => Promise<T>): Promise<T> {
    const text = translate(label)
    tasksStarted += 1
    state.workingLabel = text
    const end = () => {
      if (state.workingLabel === text) state.workingLabel = ''
    }
    try {
      return await operation(end)
    } finally {
      end()
    }
  }

  const withOptionalTask = <T>(label: Key, show: boolean, operation: (end: () => void) => Promise<T>) =>
    show ? withTask(label, operation) : operation(() => {})

  const setNotice = (text: string) => {
    state.notice = text
  }

  const clearError = () => {
    state.errorMessage = ''
    state.errorDetail = ''
  }

  // Only the two texts; the quiet form of the start-up attempts.
  function setErrorTexts(error: unknown, message?: Key) {
    state.errorMessage = translate(!message || message === defaultErrorMessage ? friendlyError(error) : message)
    state.errorDetail = redactError(error)
  }

  // What the issue records read of the network check and the environment check,
  // filled by the logs and diagnostics view.
  const diagnostics = reactive({ networkCheck: undefined as NetworkCheck | undefined, environmentChecked: false })

  function presentIssue(kind: IssueKind, facts: IssueFacts, force = false) {
    const issue = buildIssue(kind, facts, {
      selectedSpace: selectedSpace.value,
      statusFor,
      receiverURL: state.receiverURL,
      networkLabel: networkLabel(diagnostics.networkCheck),
      environmentChecked: diagnostics.environmentChecked,
      pairingCodeExpiry: state.pairingCodeExpiry,
      formatTimestamp: (text) => formatters.formatTimestamp(text, interfaceLanguage.value),
      spaceDeviceLabel: (space) => labels.spaceDeviceLabel(statusFor(space), interfaceLanguage.value),
      now: now(),
    })
    return issues.presentIssue(issue, force)
  }

  function handleError(error: unknown, message?: Key, kind?: IssueKind, facts: IssueFacts = {}) {
    setErrorTexts(error, message)
    presentIssue(kind ?? classifyError(error), {
      ...facts,
      detail: state.errorDetail,
      fingerprintDetail: facts.fingerprintDetail ?? errorText(error).toLowerCase().slice(0, 100),
    })
  }

  // Hooks of later views at the frame's named points; empty until those views exist.
  const hooks = {
    refreshConnectionTest: (_space: BackupSpace) => {},
    runDesktopEnvironmentCheck: () => {},
    runSystemCheck: (_space: BackupSpace) => {},
    refreshPairing: (_space: BackupSpace | undefined) => {},
    chooseFolderForNewSpace: () => {},
    relinkFolder: (_space: BackupSpace) => {},
    confirmRemoveSpace: (_space: BackupSpace) => {},
    runLibraryAudit: (_space: BackupSpace) => {},
    openConnectionDialog: (_space: BackupSpace) => {},
    refreshRecentLogs: (_space: BackupSpace) => {},
    exportBackupSpaceLogs: (_space: BackupSpace) => {},
    checkForAppUpdate: () => {},
    enteringSettings: () => {},
    leavingSettings: () => {},
    enteringPhotos: () => {},
    enteringFreeSpace: () => {},
    resetReceiverAuthorization: () => {},
    clearLibrarySession: () => {},
    clearPhotosFilter: () => {},
    authorizeBackupSpaceDesktop: (_space: BackupSpace) => {},
    refreshNetworkPerformanceDiagnostics: () => {},
    savedSettings: (_settings: DesktopSettings) => {},
    setSettingsSaveNotice: (_key: Key) => {},
    scrollContentToTop: () => {},
    openPlatformSettingsPanel: async (panel: string): Promise<void> => {
      await commands.openPlatformSettings(panel)
    },
  }

  function followRoot(settings: DesktopSettings) {
    state.backupDirectoryLabel = settings.backup_root || 'Not selected'
    state.backupRootText = settings.backup_root
  }

  function applyDesktopSettings(reply: unknown) {
    const normalized = normalizeSettings(reply, seams)
    const rootChanged = normalized.backup_root !== state.settings.backup_root
    if (JSON.stringify(normalized) !== JSON.stringify(state.settings)) state.settings = normalized
    followRoot(normalized)
    if (rootChanged || !normalized.backup_root_confirmed) state.confirmedDirectory = ''
    state.settingsLoaded = true
    hooks.savedSettings(normalized)
  }

  async function loadDesktopSettingsWithRetry(): Promise<boolean> {
    const loaded = await loadWithRetry(commands.desktopSettings, (error) => {
      state.settingsLoaded = false
      setErrorTexts(error)
    })
    if (!loaded) return false
    applyDesktopSettings(loaded.value)
    clearError()
    return true
  }

  const poll = createStatusPoll({
    canUseRuntime,
    fetchStatuses: () => commands.backupSpaceLocalStatuses(),
    spaceCount: () => spaces.value.length,
    selectedSpace: () => selectedSpace.value,
    syncNewSpaces: (ids) => syncNewSpaces(ids),
    accept: (statuses) => {
      state.statuses = statuses
    },
    setRefreshing: (refreshing) => {
      state.backupSpaceStatusesRefreshing = refreshing
    },
    withOptionalTask: (label, show, operation) => withOptionalTask(label, show, operation),
    announceRefreshed: () => setNotice(translate('Backup space panels refreshed.')),
    clearError: () => clearError(),
    handleError: (error) => handleError(error),
    ensureSelectedBackupSpaceReceiver: (space) => ensureSelectedBackupSpaceReceiver(space),
    visibilityState: options.visibility ?? (() => document.visibilityState),
  })
  const loadBackupSpaceLocalStatuses = poll.loadBackupSpaceLocalStatuses
  // The quiet load that space changes, receiver starts and most actions ask for.
  const loadStatuses = () => loadBackupSpaceLocalStatuses(false)

  async function syncNewSpaces(reportedIDs: string[]): Promise<void> {
    if (!state.settingsLoaded || isWorking.value) return
    const held = () => new Set(spaces.value.map((space) => space.id))
    const fresh = new Set(reportedIDs.filter((id) => !held().has(id)))
    if (fresh.size === 0) return
    const tasksBefore = tasksStarted
    const reply = normalizeSettings(await commands.desktopSettings(), seams)
    if (tasksStarted !== tasksBefore) return
    const stillHeld = held()
    const adopted = reply.backup_spaces.filter((space) => fresh.has(space.id) && !stillHeld.has(space.id))
    if (adopted.length > 0) state.settings.backup_spaces = [...state.settings.backup_spaces, ...adopted]
  }

  async function startBackupSpaceReceiver(space: BackupSpace, interactive = true): Promise<void> {
    if (!canUseRuntime) return
    try {
      await withOptionalTask('Starting backup space receiver', interactive, async () => {
        const reply = await commands.ensureBackupSpaceReceiver(space.id)
        state.receiverURL = reply.receiver_url
        if (interactive) {
          setNotice(translate('{name} is ready for device backup on port {port}.', { name: space.name, port: reply.port }))
        }
        clearError()
        await loadStatuses()
      })
    } catch (error) {
      const kind = classifyError(error)
      handleError(error, undefined, kind === 'generic' ? 'receiver-start' : kind, { space })
    }
  }

  async function ensureSelectedBackupSpaceReceiver(space = selectedSpace.value, interactive = false): Promise<void> {
    if (!canUseRuntime || !space || statusFor(space)?.receiver_running) return
    if (receiverStartsInFlight.has(space.id)) return
    receiverStartsInFlight.add(space.id)
    try {
      await startBackupSpaceReceiver(space, interactive)
    } finally {
      receiverStartsInFlight.delete(space.id)
    }
  }

  function finishStart() {
    state.startupFailed = false
    void loadStatuses().then(() => {
      if (state.settings.start_receiver_on_open && selectedSpace.value) return ensureSelectedBackupSpaceReceiver()
    })
    hooks.checkForAppUpdate()
    state.activeView = 'overview'
    state.notice = ''
  }

  async function reveal() {
    await nextTick()
    await new Promise((resolve) => setTimeout(resolve, 0))
    try {
      await commands.revealMainWindow()
    } catch (error) {
      log('[Corvanta startup] unable to reveal native window', error)
    }
  }

  async function start(): Promise<void> {
    // A page without a native end shows the frame with the interface defaults.
    if (!canUseRuntime) {
      state.presented = true
      return
    }
    let loaded = false
    try {
      loaded = await loadDesktopSettingsWithRetry()
    } catch {
      loaded = false
    }
    if (!loaded) state.startupFailed = true
    state.presented = true
    const revealed = reveal()
    if (loaded) finishStart()
    await revealed
  }

  async function retryStart(): Promise<void> {
    if (state.startupRetrying) return
    state.startupRetrying = true
    try {
      if (await loadDesktopSettingsWithRetry()) finishStart()
    } finally {
      state.startupRetrying = false
    }
  }

  function navigateTo(view: ViewID) {
    if (!items.value.some((item) => item.id === view)) {
      state.activeView = 'overview'
      state.notice = translate('Choose or add a backup space before using pairing, contents, cleanup, or system tools.')
      return
    }
    const previous = state.activeView
    if (view === 'settings' && previous !== 'settings') hooks.enteringSettings()
    if (previous === 'settings' && view !== 'settings') hooks.leavingSettings()
    state.activeView = view
    state.notice = ''
    if (view === 'photos') hooks.enteringPhotos()
    if (view === 'freeSpace') hooks.enteringFreeSpace()
    void nextFrame().then(() => hooks.scrollContentToTop())
  }

  function selectSpace(space: BackupSpace) {
    const changed = space.id !== state.selectedID
    if (changed) {
      state.spaceSwitchGeneration += 1
      state.switchingSpace = true
    }
    state.selectedID = space.id
    state.backupDirectoryLabel = space.path
    state.backupRootText = space.path
    state.confirmedDirectory = space.path
    if (changed || state.activeView === 'settings') state.activeView = 'overview'
  }

  async function endSwitch(id: string, generation: number) {
    await nextTick()
    await nextFrame()
    if (state.selectedID === id && state.spaceSwitchGeneration === generation) state.switchingSpace = false
  }

  function selectedSpaceChanged(id: string, previousID: string | undefined) {
    const isNew = id !== previousID
    if (isNew) {
      if (previousID && !state.switchingSpace) {
        state.spaceSwitchGeneration += 1
        state.switchingSpace = true
      }
      hooks.clearPhotosFilter()
      if (canUseRuntime) {
        hooks.resetReceiverAuthorization()
        hooks.clearLibrarySession()
      }
    }
    const space = selectedSpace.value
    if (!space) {
      state.confirmedDirectory = ''
      state.switchingSpace = false
      return
    }
    state.backupDirectoryLabel = space.path
    state.backupRootText = space.path
    state.confirmedDirectory = space.path
    const generation = state.spaceSwitchGeneration
    if (!canUseRuntime) {
      if (isNew) void endSwitch(id, generation)
      return
    }
    void ensureSelectedBackupSpaceReceiver(space)
      .then(() => endSwitch(id, generation))
      .then(() => {
        if (state.selectedID === space.id) hooks.authorizeBackupSpaceDesktop(space)
      })
    hooks.refreshNetworkPerformanceDiagnostics()
  }

  async function saveSettings(): Promise<boolean> {
    const settings = normalizeSettings(state.settings, seams)
    const knownIDs = spaces.value.map((space) => space.id)
    const accept = (reply: unknown) => {
      const saved = normalizeSettings(reply, seams)
      state.settings = saved
      followRoot(saved)
      if (!saved.backup_root_confirmed) state.confirmedDirectory = ''
      state.settingsLoaded = true
      storeLanguagePreference(state.languagePreference, storage)
      hooks.savedSettings(saved)
      state.notice = translate('Desktop settings saved.')
      clearError()
    }
    if (!canUseRuntime) {
      accept(settings)
      return true
    }
    try {
      await withTask('Saving desktop settings', async () => accept(await commands.saveDesktopSettings(settings, knownIDs)))
      return true
    } catch (error) {
      handleError(error)
      return false
    }
  }

  type PathLabel = 'backup folder' | 'backup space folder' | 'logs folder' | 'receiver log' | 'resource folder' | 'original media file'

  async function openPath(label: PathLabel, path: string, kind: 'folder' | 'file' = 'folder', resource?: ResourceFacts) {
    if (!canUseRuntime) {
      state.notice = translate('This browser preview is for reviewing the interface. Desktop features run inside Corvanta Desktop.')
      return
    }
    const command = kind === 'file' ? 'open_filesystem_file' : 'open_filesystem_path'
    const key = `${command}:${path}`
    if (pathsInFlight.has(key)) return
    pathsInFlight.add(key)
    try {
      await (kind === 'file' ? commands.openFilesystemFile(path) : commands.openFilesystemPath(path))
      state.notice = translate('{label} opened.', { label: translate(label) })
      clearError()
    } catch (error) {
      if (resource && classifyError(error) === 'missing-folder') {
        handleError(error, 'The original file is not available at its recorded backup location.', 'missing-resource', {
          resourceName: resource.name,
          resourcePath: resource.path,
          fingerprintDetail: resource.path,
        })
      } else {
        handleError(error)
      }
    } finally {
      pathsInFlight.delete(key)
    }
  }

  async function copyText(label: Key, text: string): Promise<boolean> {
    try {
      await (options.clipboard ?? ((value: string) => navigator.clipboard.writeText(value)))(text)
      state.notice = translate('{label} copied.', { label: translate(label) })
      return true
    } catch {
      state.notice = translate('Unable to copy {label}.', { label: translate(label).toLowerCase() })
      return false
    }
  }

  const language = () => interfaceLanguage.value
  const format = {
    formatBytes: formatters.formatBytes,
    formatDecimalStorage: formatters.formatDecimalStorage,
    formatSpeed: formatters.formatSpeed,
    formatDuration: (seconds: number) => formatters.formatDuration(seconds, language()),
    formatTimestamp: (text: string) => formatters.formatTimestamp(text, language()),
    formatCount: (n: number) => formatters.formatCount(n, language()),
    percentOf: formatters.percentOf,
    locationLabel: (path: string) => formatters.locationLabel(path, language()),
    lastPathSegment: (path: string) => formatters.lastPathSegment(path, language()),
    tildePathLabel: (path: string) => formatters.tildePathLabel(path, language()),
  }
  const spaceLabels = {
    spaceHasPairedDevice: (space?: BackupSpace) => labels.spaceHasPairedDevice(statusFor(space)),
    spaceDeviceConnected: (space?: BackupSpace) => labels.spaceDeviceConnected(statusFor(space)),
    spaceDeviceID: (space?: BackupSpace) => labels.spaceDeviceID(statusFor(space)),
    spaceDeviceLabel: (space?: BackupSpace) => labels.spaceDeviceLabel(statusFor(space), language()),
    spaceDeviceModel: (space?: BackupSpace) => labels.spaceDeviceModel(statusFor(space), language()),
    spaceDeviceSystem: (space?: BackupSpace) => labels.spaceDeviceSystem(statusFor(space), language()),
    spaceDeviceFamily: (space?: BackupSpace) => labels.spaceDeviceFamily(statusFor(space)),
    spaceDeviceIdentifier: (space?: BackupSpace) => labels.spaceDeviceIdentifier(statusFor(space), language()),
    spaceDeviceActivity: (space?: BackupSpace) => labels.spaceDeviceActivity(statusFor(space), language()),
    spaceConnectionTitle: (space?: BackupSpace) => labels.spaceConnectionTitle(statusFor(space), language()),
    spaceReceiverLabel: (space?: BackupSpace) => labels.spaceReceiverLabel(statusFor(space), language()),
    identifierStoredLabel: (id: string) => labels.identifierStoredLabel(id, language()),
    pairedDeviceKindLabel: (id: string, name: string) => labels.pairedDeviceKindLabel(id, name, language()),
  }

  const onLanguageChange = () => {
    systemLanguagesVersion.value += 1
  }

  scope.run(() => {
    watch(
      () => state.notice,
      (text) => {
        if (text === '') return
        clearTimeout(noticeTimer)
        noticeTimer = setTimeout(() => {
          if (state.notice === text) state.notice = ''
        }, noticeDuration)
      },
    )
    watch(
      () => spaces.value.map((space) => space.id),
      (ids) => {
        if (ids.length === 0) state.selectedID = ''
        else if (!ids.includes(state.selectedID)) state.selectedID = ids[0] ?? ''
      },
      { immediate: true },
    )
    watch(() => state.selectedID, selectedSpaceChanged, { immediate: true })
    watch(selectedStatus, evaluateSelectedSpace, { deep: true })
    watch(() => state.pairingCodeExpiry, evaluateSelectedSpace)
    watch(items, (list) => {
      if (!list.some((item) => item.id === state.activeView)) state.activeView = 'overview'
    })
  })

  function recomputePairingCodeExpired() {
    const expiry = Date.parse(state.pairingCodeExpiry ?? '')
    state.pairingCodeExpired = Number.isFinite(expiry) && expiry <= now()
  }

  function evaluateSelectedSpace() {
    recomputePairingCodeExpired()
    const space = selectedSpace.value
    const status = statusFor(space)
    if (!space || !status) return
    evaluateSpace(space, status, now(), {
      present: (kind, facts) => void presentIssue(kind, facts),
      resolve: (kind, spaceID) => issues.resolveIssue(kind, spaceID),
    })
  }

  function reportDuplicateFolder(existingSpace: BackupSpace, attemptedPath: string) {
    selectSpace(existingSpace)
    state.notice = translate('This folder is already used by {name}. Select another folder.', { name: existingSpace.name })
    presentIssue('duplicate-folder', { existingSpace, attemptedPath, fingerprintDetail: existingSpace.id }, true)
  }

  function reportAuditFailure(failureCount: number, detail: string) {
    presentIssue('verification-failed', { failureCount, backupCopyAuditFailed: true, detail, fingerprintDetail: 'audit' }, true)
  }

  const platformPanels: Partial<Record<IssueActionID, string>> = {
    'open-wifi-settings': 'wifi',
    'open-firewall-settings': 'firewall',
    'open-disk-settings': 'disk',
  }

  function logsFolder(space: BackupSpace) {
    return `${space.path.replace(/[/\\]+$/, '')}/.corvanta/logs`
  }

  // The operation of each issue action; the ones whose view has not landed yet
  // call the frame's hooks.
  const issueActions: Record<IssueActionID, (space: BackupSpace | undefined) => Promise<unknown> | void> = {
    'restart-receiver': (space) => space && startBackupSpaceReceiver(space, true),
    'refresh-network': (space) => {
      hooks.refreshNetworkPerformanceDiagnostics()
      if (space) hooks.refreshConnectionTest(space)
      else hooks.runDesktopEnvironmentCheck()
    },
    'open-wifi-settings': () => openPlatformSettings('open-wifi-settings'),
    'open-firewall-settings': () => openPlatformSettings('open-firewall-settings'),
    'open-disk-settings': () => openPlatformSettings('open-disk-settings'),
    'refresh-pairing': (space) => hooks.refreshPairing(space),
    'select-existing-space': (space) => space && selectSpace(space),
    'choose-other-folder': () => hooks.chooseFolderForNewSpace(),
    'relink-folder': (space) => space && hooks.relinkFolder(space),
    'remove-space': (space) => space && hooks.confirmRemoveSpace(space),
    'open-folder': (space) => {
      if (!space) return
      selectSpace(space)
      return openPath('backup space folder', space.path)
    },
    'resume-transfer': async (space) => {
      if (!space) return
      selectSpace(space)
      await startBackupSpaceReceiver(space, true)
      hooks.refreshNetworkPerformanceDiagnostics()
      state.notice = translate('Receiver is ready. Corvanta will resume automatically when the iPhone reconnects.')
    },
    'retry-verification': (space) => {
      if (!space) return
      selectSpace(space)
      hooks.runLibraryAudit(space)
    },
    'refresh-device': async (space) => {
      if (!space) return
      selectSpace(space)
      await startBackupSpaceReceiver(space, true)
      await loadStatuses()
      if (!labels.spaceHasPairedDevice(statusFor(space))) hooks.openConnectionDialog(space)
    },
    'refresh-backup-space': () => loadBackupSpaceLocalStatuses(true),
    'run-system-check': (space) => (space ? hooks.runSystemCheck(space) : hooks.runDesktopEnvironmentCheck()),
    'open-logs': (space) => {
      if (!space) return hooks.runDesktopEnvironmentCheck()
      if (items.value.some((item) => item.id === 'logs')) {
        navigateTo('logs')
        hooks.refreshRecentLogs(space)
        return
      }
      return openPath('logs folder', logsFolder(space))
    },
  }

  async function openPlatformSettings(action: IssueActionID) {
    if (!canUseRuntime) return
    const panel = platformPanels[action]
    if (panel) await hooks.openPlatformSettingsPanel(panel)
  }

  async function runIssueAction(which: 'primary' | 'secondary') {
    const issue = issues.state.currentIssue
    const chosen = which === 'primary' ? issue?.primaryAction : issue?.secondaryAction
    if (!issue || !chosen) return
    issues.completeIssue()
    const space = spaces.value.find((candidate) => candidate.id === issue.spaceID) ?? selectedSpace.value
    try {
      await issueActions[chosen.id](space)
    } catch (error) {
      handleError(error)
    }
  }

  const onVisibilityChange = () => poll.handleVisibilityChange()

  function mount() {
    window.addEventListener('languagechange', onLanguageChange)
    document.addEventListener('visibilitychange', onVisibilityChange)
    window.addEventListener('focus', onVisibilityChange)
    evaluationTimer = setInterval(evaluateSelectedSpace, evaluationInterval)
    poll.startBackupSpaceStatusPolling()
  }

  function unmount() {
    poll.stopBackupSpaceStatusPolling()
    document.removeEventListener('visibilitychange', onVisibilityChange)
    window.removeEventListener('focus', onVisibilityChange)
    scope.stop()
    clearTimeout(noticeTimer)
    clearInterval(evaluationTimer)
    window.removeEventListener('languagechange', onLanguageChange)
    issues.clearIssues()
    hooks.clearLibrarySession()
  }

  return reactive({
    state,
    canUseRuntime,
    commands,
    interfaceLanguage,
    spaces,
    selectedSpace,
    selectedStatus,
    navigationItems: items,
    presentationState: presentation,
    rootPresentationState,
    isWorking,
    hooks,
    issues,
    issueActions,
    diagnostics,
    presentIssue,
    reportDuplicateFolder,
    reportAuditFailure,
    runIssueAction,
    evaluateSelectedSpace,
    translate,
    withTask,
    withOptionalTask,
    setNotice,
    clearError,
    handleError,
    statusFor,
    selectSpace,
    navigateTo,
    normalizeSettings: (settings: unknown) => normalizeSettings(settings, seams),
    saveSettings,
    defaultName,
    createID: (seed: string) => createID(seed, seams),
    nowTimestamp: () => nowTimestamp(seams),
    openPath,
    copyText,
    sameFolder,
    loadStatuses,
    loadBackupSpaceLocalStatuses,
    handleVisibilityChange: poll.handleVisibilityChange,
    isPolling: poll.isPolling,
    syncNewSpaces,
    startBackupSpaceReceiver,
    ensureSelectedBackupSpaceReceiver,
    applyDesktopSettings,
    start,
    retryStart,
    mount,
    unmount,
    ...format,
    ...spaceLabels,
  })
}

export type Frame = ReturnType<typeof createFrame>

export const frameKey: InjectionKey<Frame> = Symbol('corvanta-frame')

export function useFrame(): Frame {
  const frame = inject(frameKey)
  if (!frame) throw new Error('useFrame() outside the frame')
  return frame
}
