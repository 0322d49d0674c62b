// The settings page's texts by state: the save bar, the header's tooltips, the
// archive example and the update section.
import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { languageOptions } from '../../i18n/language'
import { normalizeSettings } from '../../frame/settings'
import DesktopSettingsPanel from '../DesktopSettingsPanel.vue'

function panel(props: Record<string, unknown> = {}) {
  return mount(DesktopSettingsPanel, {
    props: {
      language: 'en',
      languageOptions,
      isWorking: false,
      isReloading: false,
      isRunningChecks: false,
      settingsSaveState: 'idle',
      settingsSaveNotice: '',
      settingsActionNotice: '',
      receiverPort: 8765,
      logStoragePathLabel: '~/.corvanta/logs',
      logStorageSizeLabel: '0 B',
      appUpdateState: 'idle',
      appUpdateCurrentVersion: '1.0.1',
      appUpdateAvailableVersion: '',
      appUpdateChannel: undefined,
      appUpdateErrorCode: '',
      languagePreference: 'en',
      settings: normalizeSettings({}),
      ...props,
    },
  })
}

describe('save bar', () => {
  it.each([
    ['idle', '', '', 'Changes apply immediately and save automatically on this computer.', false],
    ['saving', '', 'Checks completed without reloading your settings.', 'Applying and saving changes automatically…', false],
    ['saved', '', '', 'All changes are applied and saved on this computer.', false],
    ['saved', 'Settings reloaded from this computer.', '', 'Settings reloaded from this computer.', false],
    ['error', '', 'Logs and diagnostic snapshots cleared.', 'Automatic save failed. Your changes are still shown; retry to save them.', true],
    ['idle', '', 'There is no diagnostic data to clear.', 'There is no diagnostic data to clear.', false],
  ])('%s with notice "%s" and action "%s"', (state, notice, action, text, retry) => {
    const wrapper = panel({ settingsSaveState: state, settingsSaveNotice: notice, settingsActionNotice: action })
    expect(wrapper.find('.settings-bar__text').text()).toBe(text)
    expect(wrapper.find('.settings-bar button').exists()).toBe(retry)
  })

  it('gives Close and Reload their tooltips by state, and disables Reload while saving', () => {
    const error = panel({ settingsSaveState: 'error' })
    const [reload, , close] = error.findAll('.settings-page__actions button')
    expect(close!.attributes('data-corvanta-tooltip-title')).toBe('Close and retry save')
    expect(reload!.attributes('data-corvanta-tooltip-detail')).toMatch(/^Some changes have not been saved/)
    const saving = panel({ settingsSaveState: 'saving' }).findAll('.settings-page__actions button')
    expect(saving[0]!.attributes('disabled')).toBeDefined()
    expect(saving[2]!.attributes('data-corvanta-tooltip-detail')).toBe('Finish automatic saving, then close this page. If saving fails, the page stays open.')
  })
})

describe('rows', () => {
  it.each([
    ['yyyy-mm', '├─ 2026/ 07/ IMG_0421.HEIC'],
    ['yyyy', '├─ 2026/ IMG_0421.HEIC'],
    ['flat', '├─ IMG_0421.HEIC'],
  ])('the %s example is indented by two no-break spaces', (rule, line) => {
    const lines = panel({ settings: normalizeSettings({ archive_rule: rule }) }).find('.settings-example__tree').text().split('\n')
    expect(lines[0]).toBe('{backup space}/')
    expect(lines[1]).toBe(`\u00a0\u00a0${line}`)
    expect(lines[2]).toBe('\u00a0\u00a0└─ .corvanta/ ← metadata · logs · verification evidence')
  })

  it('shows the port with " / TCP" once the advanced options open', async () => {
    const wrapper = panel()
    expect(wrapper.find('.settings-advanced__port').exists()).toBe(false)
    await wrapper.find('.settings-advanced__toggle').trigger('click')
    expect(wrapper.find('.settings-advanced__port').text()).toBe('8765 / TCP')
  })

  it('changes the settings in place from a switch and the archive choice', async () => {
    const settings = normalizeSettings({})
    const wrapper = panel({ settings })
    await wrapper.find('[data-key="launch_at_login"]').trigger('click')
    await wrapper.find('[data-archive-rule="flat"]').trigger('click')
    expect(settings).toMatchObject({ launch_at_login: false, archive_rule: 'flat' })
  })
})

describe('software updates', () => {
  it.each([
    ['idle', '', '', 'Ready to check', false],
    ['available', '1.0.2', '', 'Version 1.0.2 is ready to install.', true],
    ['error', '1.0.2', 'transfer_active', 'Update needs attention', true],
    ['error', '', 'transfer_active', 'Update needs attention', false],
    ['unavailable', '', '', 'Development build', false],
  ])('%s (%s, %s)', (state, available, code, title, install) => {
    const wrapper = panel({ appUpdateState: state, appUpdateAvailableVersion: available, appUpdateErrorCode: code })
    expect(wrapper.find('.settings-update__title').text()).toBe(title)
    expect(wrapper.findAll('#settings-updates button').some((button) => button.text() === 'Install and Restart')).toBe(install)
  })

  it.each([
    ['canary', 'Canary'],
    ['beta', 'Beta'],
    ['stable', 'Stable'],
    ['nightly', 'Development'],
  ])('names the %s channel', (channel, label) => {
    expect(panel({ appUpdateChannel: channel }).find('.settings-update__channel').text()).toBe(`Release channel: ${label}`)
  })
})
