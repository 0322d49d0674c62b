// The update state the interface holds: the check, the install, the sidebar's
// update action and the hourly check. The commands download, verify and install;
// the interface only reads their status and error codes.
import { computed, reactive } from 'vue'
import type { Key } from '../i18n/keys'
import { errorText } from './errors'

export type AppUpdateState = 'idle' | 'checking' | 'current' | 'available' | 'installing' | 'unavailable' | 'error'

export type AppUpdateErrorCode =
  | 'transfer_active'
  | 'no_pending_update'
  | 'network_error'
  | 'service_unavailable'
  | 'state_unavailable'
  | 'not_configured'
  | 'update_failed'

export const updateErrorTexts: Record<AppUpdateErrorCode, Key> = {
  transfer_active: 'Finish active transfers before updating.',
  no_pending_update: 'Check again before installing this update.',
  network_error: 'Corvanta could not reach the update service. Check your connection and try again.',
  service_unavailable: 'The update service is temporarily unavailable. Try again later.',
  state_unavailable: 'Update state is unavailable. Restart Corvanta and try again.',
  not_configured: 'Signed updates are enabled only in signed release builds.',
  update_failed: 'Corvanta could not verify or install this update. Try again later.',
}

export function normalizeUpdateError(error: unknown): AppUpdateErrorCode {
  const code = errorText(error).trim()
  return Object.hasOwn(updateErrorTexts, code) ? (code as AppUpdateErrorCode) : 'update_failed'
}

export const updateCheckInterval = 3_600_000

// The program's own version, given to the build from the application context.
export const interfaceVersion: string = __CORVANTA_VERSION__

export interface UpdateAction {
  label: Key
  busy: boolean
  message: Key | ''
}

export interface AppUpdateDeps {
  checkForAppUpdate: () => Promise<unknown>
  installAppUpdate: () => Promise<unknown>
  // The hourly check runs only when these hold.
  settingsLoaded: () => boolean
  canUseRuntime: boolean
  settingsShown: () => boolean
  isWorking: () => boolean
  setNotice: (key: Key) => void
}

function record(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {}
}

export function createAppUpdates(deps: AppUpdateDeps) {
  const state = reactive({
    state: 'idle' as AppUpdateState,
    errorCode: '' as AppUpdateErrorCode | '',
    currentVersion: interfaceVersion,
    availableVersion: '',
    channel: undefined as string | undefined,
  })
  let timer: ReturnType<typeof setInterval> | undefined

  const canInstall = computed(
    () => state.state === 'available' || (state.state === 'error' && state.errorCode === 'transfer_active' && state.availableVersion !== ''),
  )

  async function check(): Promise<void> {
    if (state.state === 'checking' || state.state === 'installing') return
    state.state = 'checking'
    state.errorCode = ''
    try {
      const reply = record(await deps.checkForAppUpdate())
      const available = typeof reply.availableVersion === 'string' ? reply.availableVersion : ''
      if (typeof reply.currentVersion === 'string') state.currentVersion = reply.currentVersion
      state.availableVersion = available
      state.channel = typeof reply.channel === 'string' ? reply.channel : undefined
      state.state = reply.configured === false ? 'unavailable' : available !== '' ? 'available' : 'current'
    } catch (error) {
      state.state = 'error'
      state.errorCode = normalizeUpdateError(error)
    }
  }

  async function install(): Promise<void> {
    if (!canInstall.value) return
    state.state = 'installing'
    state.errorCode = ''
    try {
      await deps.installAppUpdate()
    } catch (error) {
      state.state = 'error'
      state.errorCode = normalizeUpdateError(error)
    }
  }

  const updateAction = computed<UpdateAction | undefined>(() => {
    if (deps.settingsShown() || state.availableVersion === '' || state.state === 'unavailable') return undefined
    const label: Key = state.state === 'checking' ? 'Checking for updates…' : state.state === 'installing' ? 'Installing update…' : 'Update'
    const message = state.state === 'error' && state.errorCode !== '' ? updateErrorTexts[state.errorCode] : ''
    return { label, busy: state.state === 'checking' || state.state === 'installing', message }
  })

  async function runUpdateAction(): Promise<void> {
    const action = updateAction.value
    if (!action || action.busy || deps.isWorking()) return
    await check()
    if (state.state === 'current') deps.setNotice('Corvanta is up to date.')
    else if (state.state === 'available') await install()
  }

  function startTimer() {
    clearInterval(timer)
    timer = setInterval(() => {
      if (deps.settingsLoaded() && deps.canUseRuntime && state.state !== 'unavailable') void check()
    }, updateCheckInterval)
  }

  function stopTimer() {
    clearInterval(timer)
    timer = undefined
  }

  return reactive({ state, canInstall, updateAction, check, install, runUpdateAction, startTimer, stopTimer })
}

export type AppUpdates = ReturnType<typeof createAppUpdates>

export function channelLabel(channel: string): Key {
  if (channel === 'canary') return 'Canary'
  if (channel === 'beta') return 'Beta'
  if (channel === 'stable') return 'Stable'
  return 'Development'
}
