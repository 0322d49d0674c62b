// The update state: replies and failure texts, the install's gate, the sidebar
// action and the hourly check.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createAppUpdates, updateCheckInterval, type AppUpdateDeps } from '../appUpdates'

function updates(overrides: Partial<AppUpdateDeps> = {}) {
  let shown = false
  const deps: AppUpdateDeps = {
    checkForAppUpdate: vi.fn(() => Promise.resolve<unknown>({ configured: true, channel: 'stable', currentVersion: '1.0.1', availableVersion: null })),
    installAppUpdate: vi.fn(() => Promise.resolve<unknown>(null)),
    settingsLoaded: () => true,
    canUseRuntime: true,
    settingsShown: () => shown,
    isWorking: () => false,
    setNotice: vi.fn(),
    ...overrides,
  }
  return { model: createAppUpdates(deps), deps, showSettings: (value: boolean) => (shown = value) }
}

const reply = (fields: Record<string, unknown>) => vi.fn(() => Promise.resolve<unknown>({ configured: true, channel: 'stable', currentVersion: '1.0.1', ...fields }))
const failure = (text: string) => () => Promise.reject(text)

beforeEach(() => {
  vi.useFakeTimers({ now: 0 })
})
afterEach(() => {
  vi.useRealTimers()
})

describe('check', () => {
  const cases: [string, () => Promise<unknown>, string, string, string, boolean][] = [
    ['no version', reply({ availableVersion: null }), 'current', '', '', false],
    ['an empty version', reply({ availableVersion: '' }), 'current', '', '', false],
    ['a version', reply({ availableVersion: '1.0.2' }), 'available', '', '1.0.2', true],
    ['configured false', reply({ configured: false, availableVersion: null }), 'unavailable', '', '', false],
    ...(
      ['transfer_active', 'no_pending_update', 'network_error', 'service_unavailable', 'state_unavailable', 'not_configured', 'update_failed'] as const
    ).map((code): [string, () => Promise<unknown>, string, string, string, boolean] => [code, failure(` ${code}\n`), 'error', code, '', false]),
    ['a download error', failure('unable to download update: connection reset'), 'error', 'update_failed', '', false],
  ]
  it.each(cases)('%s', async (_, check, state, code, available, offered) => {
    const { model } = updates({ checkForAppUpdate: check })
    await model.check()
    expect(model.state.state).toBe(state)
    expect(model.state.errorCode).toBe(code)
    expect(model.state.availableVersion).toBe(available)
    expect(model.updateAction !== undefined).toBe(offered)
  })

  it('starts with the program version and keeps the earlier values on a failure', async () => {
    const check = vi.fn().mockImplementationOnce(reply({ channel: 'beta', currentVersion: '1.0.1', availableVersion: '1.0.2' })).mockRejectedValue('network_error')
    const { model } = updates({ checkForAppUpdate: check })
    expect(model.state.currentVersion).toBe('1.0.1')
    await model.check()
    await model.check()
    expect(model.state).toMatchObject({ state: 'error', errorCode: 'network_error', currentVersion: '1.0.1', availableVersion: '1.0.2', channel: 'beta' })
    expect(model.updateAction?.message).toBe('Corvanta could not reach the update service. Check your connection and try again.')
  })
})

describe('install', () => {
  it('is gated: nothing from "current"; from "error" only for transfer_active with a known version', async () => {
    const install = vi.fn().mockRejectedValueOnce('transfer_active').mockRejectedValueOnce('update_failed')
    const { model } = updates({ installAppUpdate: install, checkForAppUpdate: reply({ availableVersion: null }) })
    await model.check()
    await model.install()
    expect(install).not.toHaveBeenCalled()

    const available = updates({ installAppUpdate: install, checkForAppUpdate: reply({ availableVersion: '1.0.2' }) }).model
    await available.check()
    await available.install()
    expect(available.state).toMatchObject({ state: 'error', errorCode: 'transfer_active' })
    expect(available.canInstall).toBe(true)
    await available.install()
    expect(available.state.errorCode).toBe('update_failed')
    expect(available.canInstall).toBe(false)
    await available.install()
    expect(install).toHaveBeenCalledTimes(2)
  })

  it('ignores a check during an install', async () => {
    let finish!: () => void
    const { model, deps } = updates({
      checkForAppUpdate: reply({ availableVersion: '1.0.2' }),
      installAppUpdate: vi.fn(() => new Promise<unknown>((resolve) => (finish = () => resolve(null)))),
    })
    await model.check()
    const installing = model.install()
    expect(model.state.state).toBe('installing')
    await model.check()
    expect(deps.checkForAppUpdate).toHaveBeenCalledTimes(1)
    finish()
    await installing
  })
})

describe('sidebar action', () => {
  it('re-checks, then says up to date when the update is gone, or installs when it is still there', async () => {
    const check = vi.fn().mockImplementationOnce(reply({ availableVersion: '1.0.2' })).mockImplementationOnce(reply({ availableVersion: null }))
    const gone = updates({ checkForAppUpdate: check })
    await gone.model.check()
    expect(gone.model.updateAction).toEqual({ label: 'Update', busy: false, message: '' })
    await gone.model.runUpdateAction()
    expect(gone.model.state.state).toBe('current')
    expect(gone.deps.setNotice).toHaveBeenCalledWith('Corvanta is up to date.')
    expect(gone.deps.installAppUpdate).not.toHaveBeenCalled()

    const still = updates({ checkForAppUpdate: reply({ availableVersion: '1.0.2' }) })
    await still.model.check()
    await still.model.runUpdateAction()
    expect(still.deps.checkForAppUpdate).toHaveBeenCalledTimes(2)
    expect(still.deps.installAppUpdate).toHaveBeenCalledTimes(1)
  })

  it('is absent on the settings view and does nothing while the interface works', async () => {
    const { model, deps, showSettings } = updates({ checkForAppUpdate: reply({ availableVersion: '1.0.2' }), isWorking: () => true })
    await model.check()
    showSettings(true)
    expect(model.updateAction).toBeUndefined()
    showSettings(false)
    await model.runUpdateAction()
    expect(deps.checkForAppUpdate).toHaveBeenCalledTimes(1)
  })
})

describe('hourly check', () => {
  it('checks every hour, but not in "unavailable" and not before the settings are loaded', async () => {
    let loaded = false
    const { model, deps } = updates({ settingsLoaded: () => loaded, checkForAppUpdate: reply({ configured: false }) })
    model.startTimer()
    await vi.advanceTimersByTimeAsync(updateCheckInterval)
    expect(deps.checkForAppUpdate).not.toHaveBeenCalled()
    loaded = true
    await vi.advanceTimersByTimeAsync(updateCheckInterval)
    expect(model.state.state).toBe('unavailable')
    await vi.advanceTimersByTimeAsync(updateCheckInterval * 3)
    expect(deps.checkForAppUpdate).toHaveBeenCalledTimes(1)
    model.stopTimer()
  })
})
