// The settings page in headless chromium against the development host: the
// automatic save round-tripping to the settings file, the reload, a failed save,
// log storage and its cleanup, the checks, the section list, the update states
// against a loopback update host, and screenshots of each section in each language.
//
// usage: node settings_browser_test.mjs DEV_HOST_PROGRAM SCREENSHOT_DIR UPDATE_DEV_HOST_PROGRAM UPDATE_HOST_DIR UPDATE_PORT
//   UPDATE_DEV_HOST_PROGRAM: the development host built to ask https://127.0.0.1:UPDATE_PORT,
//   trusting UPDATE_HOST_DIR/ca.pem and the release key UPDATE_HOST_DIR/release.key signs with.
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import assert from 'node:assert/strict'
import { finishPage, languages, launchChromium, makeHome, openDevPage, runBrowserTests, scratchRoot, spaceEntry, startHost, uiDir, waitFor } from './browser_support.mjs'
import { fileBytes, openUpload, pairPhone, phoneRequest } from './phone_client.mjs'
import { startUpdateHost } from './update_host.mjs'

const [devHostProgram, screenshotDir, updateDevHostProgram, updateHostDir, updatePortText] = process.argv.slice(2)
const updatePort = Number(updatePortText)
mkdirSync(screenshotDir, { recursive: true })

// The window's reveal has no body in the development host; the failed save is made
// to fail; the update commands fail where the update host is stopped or refuses.
const expectedFailures = ['reveal_main_window', 'save_desktop_settings', 'check_for_app_update', 'install_app_update']

const started = { browser: undefined, hosts: [], homes: [] }

// A host on a fresh HOME whose settings hold a space for each of `names`, each with
// its log folder. `env` adds to the host's environment (CORVANTA_UPDATE_CHANNEL is
// taken out unless it names one); `startReceivers` lets its background monitor
// start the spaces' receivers.
async function hostWith(names, { program = devHostProgram, env = {}, startReceivers = false } = {}) {
  const root = scratchRoot(started)
  const spaces = names.map((name, i) => spaceEntry(root, `space-${i}`, name))
  for (const space of spaces) mkdirSync(join(space.path, '.corvanta', 'logs'), { recursive: true })
  const home = makeHome({ backup_root: spaces[0]?.path ?? '', backup_root_confirmed: spaces.length > 0, backup_spaces: spaces, start_receiver_on_open: startReceivers })
  started.homes.push(home)
  if (!('CORVANTA_UPDATE_CHANNEL' in env)) delete home.env.CORVANTA_UPDATE_CHANNEL
  Object.assign(home.env, env)
  return { home, host: await startHost(started, program, home), spaces }
}

// Opens the settings page with the given routes and the calls of `watched` recorded.
async function openSettings(host, { locale, routes = {}, watched = [] } = {}) {
  const calls = []
  const beforeLoad = async (page) => {
    for (const name of watched) {
      await page.route(`**/invoke/${name}`, async (route) => {
        calls.push({ name, body: route.request().postDataJSON() })
        await route.continue()
      })
    }
    for (const [name, handler] of Object.entries(routes)) await page.route(`**/invoke/${name}`, handler)
    // The save bar's texts in the order they were shown.
    await page.addInitScript(() => {
      window.__barTexts = []
      new MutationObserver(() => {
        const text = document.querySelector('.settings-bar__text')?.textContent ?? ''
        if (text !== '' && window.__barTexts.at(-1) !== text) window.__barTexts.push(text)
      }).observe(document, { subtree: true, childList: true, characterData: true })
    })
  }
  const { page, context, problems } = await openDevPage(started.browser, host, { locale, failing: expectedFailures, beforeLoad })
  await page.locator('.space-sidebar__settings').click()
  await page.locator('.settings-page').waitFor()
  return { page, context, problems, calls }
}

const barText = (page) => page.locator('.settings-bar__text').innerText()
// Polled closely: a notice shows for a few seconds only.
const waitForBar = (page, text) => waitFor(async () => (await barText(page)) === text, `the save bar to say "${text}"`, 10000, 100)
const saved = 'All changes are applied and saved on this computer.'

const { PNG } = createRequire(join(uiDir, 'package.json'))('pngjs')

// The contrast of a switch's track (beside its knob) against the page just left
// of it, from the pixels shown.
async function trackContrast(page, control) {
  await control.scrollIntoViewIfNeeded()
  await page.waitForTimeout(100)
  const box = await control.boundingBox()
  const clip = { x: Math.round(box.x) - 6, y: Math.round(box.y), width: Math.round(box.width) + 6, height: Math.round(box.height) }
  const shot = PNG.sync.read(await page.screenshot({ clip }))
  const luminance = (x) => {
    const i = (Math.floor(clip.height / 2) * shot.width + x) * 4
    const linear = [0, 1, 2].map((c) => shot.data[i + c] / 255).map((v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
    return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]
  }
  // Off, the knob is on the left: read the track's right part; on, its left part.
  const on = (await control.getAttribute('aria-checked')) === 'true'
  const [track, around] = [luminance(on ? 6 + 5 : clip.width - 5), luminance(1)]
  return (Math.max(track, around) + 0.05) / (Math.min(track, around) + 0.05)
}

const tests = []
const test = (name, body) => tests.push({ name, body })

test('each switch and the archive choice make one save that the settings file then holds', async () => {
  const { home, host, spaces } = await hostWith(['Family'])
  const { page, context, problems, calls } = await openSettings(host, { watched: ['save_desktop_settings'] })
  const read = () => JSON.parse(readFileSync(home.settingsPath, 'utf8'))
  const toggle = (key) => async () => {
    const control = page.locator(`[data-key="${key}"]`)
    const value = (await control.getAttribute('aria-checked')) !== 'true'
    await control.click()
    return value
  }
  const steps = [
    ['launch_at_login', toggle('launch_at_login')],
    ['start_receiver_on_open', toggle('start_receiver_on_open')],
    ['warn_before_sleep_interrupts', toggle('warn_before_sleep_interrupts')],
    ['archive_rule', async () => (await page.locator('[data-archive-rule="flat"]').click(), 'flat')],
  ]
  // Each switch's track shows in both states.
  const switches = page.locator('[role=switch]')
  const contrasts = async () => {
    await page.mouse.move(0, 0)
    await page.waitForTimeout(200)
    const seen = []
    for (let i = 0; i < (await switches.count()); i += 1) seen.push([await switches.nth(i).getAttribute('aria-checked'), await trackContrast(page, switches.nth(i))])
    return seen
  }
  const before = await contrasts()
  let recorded
  for (const [key, act] of steps) {
    const before = calls.length
    const value = await act()
    await waitForBar(page, saved)
    assert.equal(calls.length, before + 1, `one save for ${key}`)
    const { body } = calls.at(-1)
    assert.deepEqual(Object.keys(body).sort(), ['knownBackupSpaceIds', 'settings'])
    assert.deepEqual(body.knownBackupSpaceIds, ['space-0'])
    const text = readFileSync(home.settingsPath, 'utf8')
    assert.equal(text.trimEnd(), JSON.stringify(JSON.parse(text), null, 2), 'the pretty form')
    const file = read()
    assert.equal(file[key], value, key)
    assert.equal(file.backup_spaces.length, 1)
    assert.equal(file.backup_spaces[0].path, spaces[0].path)
    // The volume identity recorded by the first save stays through the later ones.
    recorded ??= file.backup_spaces[0].volume_uuid
    assert.deepEqual(file.backup_spaces[0].volume_uuid, recorded)
    assert.equal(file.transfer_parallelism, 6)
    assert.equal(file.diagnostics_retention_days, 1)
  }
  const after = await contrasts()
  for (const [checked, contrast] of [...before, ...after]) assert.ok(contrast >= 3, `a switch ${checked === 'true' ? 'on' : 'off'} at ${contrast.toFixed(2)}:1`)
  assert.deepEqual(new Set([...before, ...after].map(([checked]) => checked)), new Set(['true', 'false']))
  const texts = await page.evaluate(() => window.__barTexts)
  assert.deepEqual(texts.slice(0, 3), ['Changes apply immediately and save automatically on this computer.', 'Applying and saving changes automatically…', saved])
  await page.screenshot({ path: join(screenshotDir, 'settings-saved-en.png') })
  await finishPage(page, context, problems)
})

test('Reload shows the values the file got from outside the program', async () => {
  const { home, host } = await hostWith(['Family'])
  const { page, context, problems } = await openSettings(host)
  const file = JSON.parse(readFileSync(home.settingsPath, 'utf8'))
  writeFileSync(home.settingsPath, JSON.stringify({ ...file, archive_rule: 'yyyy', launch_at_login: false }, null, 2))
  await page.getByRole('button', { name: 'Reload' }).click()
  await waitForBar(page, 'Settings reloaded from this computer.')
  assert.equal(await page.locator('[data-archive-rule="yyyy"]').getAttribute('aria-checked'), 'true')
  assert.equal(await page.locator('[data-key="launch_at_login"]').getAttribute('aria-checked'), 'false')
  await finishPage(page, context, problems)
})

// An unchanged space whose folder is gone holds no place in the save, so the
// failure here is a settings folder that cannot be written: a file stands where
// the folder was.
test('a failed save: the error with Retry, Close stays, Reload asks first, Retry saves once the folder is back', async () => {
  const { home, host } = await hostWith(['Family', 'Trip'])
  const { page, context, problems, calls } = await openSettings(host, { watched: ['save_desktop_settings'] })
  const settingsDir = dirname(home.settingsPath)
  const away = `${settingsDir}-away`
  renameSync(settingsDir, away)
  writeFileSync(settingsDir, 'not a folder')
  await page.locator('[data-archive-rule="yyyy"]').click()
  const failed = 'Automatic save failed. Your changes are still shown; retry to save them.'
  await waitForBar(page, failed)
  // The failure is also an issue card beside the page, which blocks nothing.
  await page.locator('.issue-dialog--card').waitFor()
  const retry = page.locator('.settings-bar').getByRole('button', { name: 'Retry' })
  await retry.waitFor()
  assert.equal(await page.locator('[data-archive-rule="yyyy"]').getAttribute('aria-checked'), 'true')
  await page.locator('.settings-page__actions').getByRole('button', { name: 'Close' }).click()
  await waitForBar(page, failed)
  assert.equal(await page.evaluate(() => document.documentElement.dataset.activeView), 'settings')

  await page.getByRole('button', { name: 'Reload' }).click()
  const dialog = page.getByRole('dialog').filter({ hasText: 'Discard unsaved changes and reload?' })
  await dialog.waitFor()
  await dialog.getByRole('button', { name: 'Cancel' }).click()
  await dialog.waitFor({ state: 'detached' })
  assert.equal(await page.locator('[data-archive-rule="yyyy"]').getAttribute('aria-checked'), 'true')

  rmSync(settingsDir)
  renameSync(away, settingsDir)
  // The issue cards sit over the save bar's corner; they are dismissed first
  // (the status poll may have queued another while the folder was unusable).
  for (let i = 0; i < 10 && (await page.locator('.issue-dialog__close').count()) > 0; i += 1) {
    await page.locator('.issue-dialog__close').first().click()
    await page.waitForTimeout(200)
  }
  const before = calls.length
  await retry.click()
  await waitForBar(page, saved)
  assert.equal(calls.length, before + 1)
  assert.equal(JSON.parse(readFileSync(home.settingsPath, 'utf8')).archive_rule, 'yyyy')
  await finishPage(
    page,
    context,
    // While the settings folder is unusable, whatever reads or writes it fails too
    // (the summary writes the status cache there).
    problems.filter((line) => !/save_desktop_settings|ensure_backup_space_receiver|backup_space_local_statuses|receiver_library_summary/.test(line)),
  )
})

test('log storage: the size label, Clean Now empties every log file, and with nothing left the notice comes alone', async () => {
  const { home, host, spaces } = await hostWith(['Family'])
  const logs = join(spaces[0].path, '.corvanta', 'logs')
  writeFileSync(join(logs, 'network-performance.log'), 'n'.repeat(3000))
  writeFileSync(join(logs, 'receiver.log'), 'r'.repeat(1000))
  const { page, context, problems } = await openSettings(host, { watched: ['corvanta_log_storage_summary'] })
  // The label shows the summary taken on entering; the receivers go on logging,
  // so it lies between the planted bytes and a summary taken now.
  // Until the summary's reply arrives the label reads the held zeros.
  const label = await waitFor(async () => {
    const match = (await page.locator('.settings-logs__usage').innerText()).match(/currently using ([\d.]+) (B|KB)$/)
    return match && Number(match[1]) > 0 && match
  }, 'the size label')
  const summary = await page.evaluate(async () => JSON.parse(await (await fetch('/invoke/corvanta_log_storage_summary', { method: 'POST', body: '{}' })).text()))
  const shown = Number(label[1]) * (label[2] === 'KB' ? 1024 : 1)
  assert.ok(shown >= 3900 && shown <= summary.bytes + 51, `shown ${label[0]}, planted 4000 B, now ${summary.bytes} B`)
  // The space lies outside the home folder: no "~/" in its folder's label.
  assert.ok(!summary.path.startsWith(home.env.HOME), summary.path)
  assert.match(await page.locator('.settings-logs__usage').innerText(), /^\.\.\.\/Family\/\.corvanta\/logs · /)
  await page.getByRole('button', { name: 'Clean Now' }).click()
  const dialog = page.getByRole('dialog').filter({ hasText: 'Clear logs and diagnostic snapshots?' })
  await dialog.waitFor()
  assert.match(await dialog.innerText(), /Location\s+\.\.\.\/Family\/\.corvanta\/logs/)
  await dialog.getByRole('button', { name: 'Clear diagnostic data' }).click()
  await dialog.waitFor({ state: 'detached' })
  await waitForBar(page, 'Logs and diagnostic snapshots cleared.')
  assert.equal(statSync(join(logs, 'network-performance.log')).size, 0)
  assert.equal(statSync(join(logs, 'receiver.log')).size, 0)
  await waitFor(async () => (await barText(page)) !== 'Logs and diagnostic snapshots cleared.', 'the notice to end', 5000)
  await page.getByRole('button', { name: 'Clean Now' }).click()
  // Files remain (emptied), so the dialog may come again; with 0 bytes and 0 files only the notice.
  const files = await page.evaluate(async () => JSON.parse(await (await fetch('/invoke/corvanta_log_storage_summary', { method: 'POST', body: '{}' })).text()).file_count)
  if (files === 0) {
    await waitForBar(page, 'There is no diagnostic data to clear.')
    assert.equal(await dialog.count(), 0)
  } else {
    await dialog.waitFor()
    await dialog.getByRole('button', { name: 'Cancel' }).click()
  }
  await finishPage(page, context, problems)
})

test('nothing to clear gives the notice alone', async () => {
  const { host } = await hostWith(['Family'])
  const { page, context, problems } = await openSettings(host, {
    routes: { corvanta_log_storage_summary: (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"path":"","bytes":0,"file_count":0}' }) },
  })
  await page.getByRole('button', { name: 'Clean Now' }).click()
  await waitForBar(page, 'There is no diagnostic data to clear.')
  assert.equal(await page.getByRole('dialog').count(), 0)
  await finishPage(page, context, problems)
})

test('Run Checks, and the section list following the keys and the scroll', async () => {
  const { host } = await hostWith(['Family'])
  const { page, context, problems } = await openSettings(host)
  await page.getByRole('button', { name: 'Run Checks' }).click()
  await waitForBar(page, 'Checks completed without reloading your settings.')
  const current = () => page.evaluate(() => document.querySelector('.settings-nav__entry[aria-current="true"]')?.dataset.section)
  const focused = () => page.evaluate(() => document.activeElement?.dataset?.section)
  await page.locator('.settings-nav__entry[data-section="language"]').focus()
  await page.keyboard.press('ArrowUp')
  assert.equal(await current(), 'diagnostics')
  assert.equal(await focused(), 'diagnostics')
  await page.keyboard.press('Home')
  assert.equal(await current(), 'language')
  await page.keyboard.press('ArrowDown')
  await page.keyboard.press('ArrowDown')
  assert.equal(await current(), 'transfer')
  await waitFor(async () => (await page.locator('.settings-page__scroll').evaluate((area) => area.scrollTop)) > 0, 'the scroll')
  await page.locator('.settings-page__scroll').evaluate((area) => area.scrollTo({ top: area.scrollHeight }))
  await waitFor(async () => (await current()) === 'diagnostics', 'the last entry at the end')
  await page.locator('.settings-page__scroll').evaluate((area) => area.scrollTo({ top: 0 }))
  await waitFor(async () => (await current()) === 'language', 'the first entry at the top')
  await finishPage(page, context, problems)
})

// The update states against the loopback update host, with the host build that asks it.
const updateStatus = (page) => page.locator('.settings-update__status')
const waitForUpdateState = (page, state) => page.locator(`.settings-update__status[data-update-state="${state}"]`).waitFor()
const networkText = 'Corvanta could not reach the update service. Check your connection and try again.'

async function withUpdateHost(body) {
  const updates = await startUpdateHost(updateHostDir, updatePort)
  try {
    await body(updates)
  } finally {
    await updates.close()
  }
}

// "Check for Updates", found by its place so that every language finds it.
async function checkNow(page, state) {
  await page.locator('#settings-updates .cv-button--secondary').click()
  await waitForUpdateState(page, state)
}

test('update states from a real update host: up to date, a signed 1.0.2 in the section and the sidebar, a stopped host; every section in each language', async () => {
  await withUpdateHost(async (updates) => {
    const { host } = await hostWith(['Family'], { program: updateDevHostProgram })
    for (const [lang, locale] of languages) {
      updates.offerNothing()
      const { page, context, problems } = await openSettings(host, { locale })
      await page.locator('.settings-nav__entry[data-section="updates"]').click()
      // The start sequence's own check already asked the host.
      await checkNow(page, 'current')
      if (lang === 'en') {
        assert.equal(await page.locator('.settings-update__title').innerText(), 'Corvanta is up to date.')
        assert.equal(await page.locator('.settings-update__version').innerText(), 'Corvanta Desktop 1.0.1')
        assert.equal(await page.locator('.settings-update__channel').innerText(), 'Release channel: Stable')
        assert.equal(await page.getByRole('button', { name: 'Install and Restart' }).count(), 0)
      }

      updates.publish({ version: '1.0.2' })
      await checkNow(page, 'available')
      if (lang === 'en') {
        assert.equal(await page.locator('.settings-update__title').innerText(), 'Version 1.0.2 is ready to install.')
        await page.getByRole('button', { name: 'Install and Restart' }).waitFor()
      }
      assert.doesNotMatch(await page.locator('.settings-page').innerText(), /\{[a-z]+\}|\(s\)/, `${lang} available`)
      await page.screenshot({ path: join(screenshotDir, `settings-update-available-${lang}.png`) })
      for (const entry of ['language', 'desktop', 'transfer', 'storage', 'updates', 'diagnostics']) {
        await page.locator(`.settings-nav__entry[data-section="${entry}"]`).click()
        if (entry === 'diagnostics') await page.locator('.settings-advanced__toggle').click()
        const text = await page.locator('.settings-page').innerText()
        assert.doesNotMatch(text, /\{[a-z]+\}|\(s\)/, `${lang} ${entry}`)
        await page.screenshot({ path: join(screenshotDir, `settings-${entry}-${lang}.png`) })
      }
      if (lang === 'en') assert.match(await page.locator('.settings-advanced__port').innerText(), /^\d+ \/ TCP$/)
      // Outside the settings view the sidebar offers the update.
      assert.equal(await page.locator('.space-sidebar__update').count(), 0)
      await page.locator('.space-row').first().click()
      const update = page.locator('.space-sidebar__update')
      await update.waitFor()
      if (lang === 'en') assert.equal(await update.innerText(), 'Update')

      await updates.stop()
      await page.locator('.space-sidebar__settings').click()
      await page.locator('.settings-nav__entry[data-section="updates"]').click()
      await checkNow(page, 'error')
      if (lang === 'en') assert.match(await updateStatus(page).innerText(), new RegExp(`^Update needs attention\\s+${networkText.replace(/\./g, '\\.')}$`))
      assert.doesNotMatch(await page.locator('.settings-page').innerText(), /\{[a-z]+\}|\(s\)/, `${lang} error`)
      await page.screenshot({ path: join(screenshotDir, `settings-update-error-${lang}.png`) })
      await finishPage(page, context, problems)
      await updates.restart()
    }
    assert.ok(updates.requests.every((path) => path === '/updates/stable.json'), updates.requests.join(' '))
  })
})

// The phone holds its upload open: one chunk of two, so the receiver counts it as transferring.
async function holdUploadOpen(host, spaceId) {
  const call = async (name, payload = {}) => {
    const response = await fetch(`${host.url}/invoke/${name}`, { method: 'POST', headers: { Authorization: `Bearer ${host.token}`, 'Content-Type': 'application/json' }, body: JSON.stringify(payload) })
    assert.equal(response.status, 200, `${name}: ${response.status}`)
    return response.json()
  }
  const status = await waitFor(async () => (await call('backup_space_local_statuses')).find((entry) => entry.id === spaceId && entry.receiver_running), 'the receiver running', 20000)
  const { pairing_code: code } = await call('set_backup_space_pairing_invitation', { spaceId, active: true })
  const phone = await pairPhone(status.receiver_url, code)
  const file = { resource_id: 'photo-1', filename: 'IMG_0001.HEIC', media_type: 'photo', content: fileBytes(1, 256 * 1024) }
  const uploadId = await openUpload(phone, [file])
  const half = file.content.subarray(0, file.content.length / 2)
  const chunk = `${phone.url}/api/v1/uploads/${uploadId}/resources/${file.resource_id}/chunk`
  assert.equal((await phoneRequest('PUT', `${chunk}?offset=0`, { token: phone.token, body: half })).status, 200)
  // The rest, then the finish: the transfer ends.
  return async () => {
    const rest = file.content.subarray(half.length)
    assert.equal((await phoneRequest('PUT', `${chunk}?offset=${half.length}`, { token: phone.token, body: rest })).status, 200)
    assert.equal((await phoneRequest('POST', `${phone.url}/api/v1/uploads/${uploadId}/resources/${file.resource_id}/finish`, { token: phone.token })).status, 200)
  }
}

test('install: refused while a phone uploads, the button stays; a package with one flipped byte fails verification', async () => {
  await withUpdateHost(async (updates) => {
    const packagePath = updates.publish({ version: '1.0.2', flipByte: true })
    const { host, spaces } = await hostWith(['Family'], { program: updateDevHostProgram, startReceivers: true })
    const programBefore = statSync(updateDevHostProgram)
    const finishUpload = await holdUploadOpen(host, spaces[0].id)
    const { page, context, problems } = await openSettings(host)
    await page.locator('.settings-nav__entry[data-section="updates"]').click()
    await checkNow(page, 'available')
    const install = page.getByRole('button', { name: 'Install and Restart' })
    await install.click()
    await waitForUpdateState(page, 'error')
    assert.match(await updateStatus(page).innerText(), /^Update needs attention\s+Finish active transfers before updating\.$/)
    await install.waitFor()
    assert.ok(!updates.requests.includes(packagePath), 'no download while a transfer runs')

    await finishUpload()
    // The background monitor counts the last of its 5 s cycles: retry until the transfer is over.
    const failed = 'Corvanta could not verify or install this update. Try again later.'
    await waitFor(async () => {
      if ((await install.count()) > 0 && (await install.isEnabled())) await install.click()
      return (await updateStatus(page).innerText()).endsWith(failed)
    }, 'the update_failed text', 30000)
    assert.ok(updates.requests.includes(packagePath), 'the package was downloaded')
    assert.equal(await install.count(), 0)
    const programAfter = statSync(updateDevHostProgram)
    assert.deepEqual([programAfter.ino, programAfter.size, programAfter.mtimeMs], [programBefore.ino, programBefore.size, programBefore.mtimeMs], 'the program stays as it was')
    await finishPage(page, context, problems)
  })
})

test('CORVANTA_UPDATE_CHANNEL=beta asks for beta.json and shows the Beta channel', async () => {
  await withUpdateHost(async (updates) => {
    updates.offerNothing('beta')
    const { host } = await hostWith(['Family'], { program: updateDevHostProgram, env: { CORVANTA_UPDATE_CHANNEL: 'beta' } })
    const { page, context, problems } = await openSettings(host)
    await page.locator('.settings-nav__entry[data-section="updates"]').click()
    await checkNow(page, 'current')
    assert.equal(await page.locator('.settings-update__channel').innerText(), 'Release channel: Beta')
    assert.ok(updates.requests.length > 0 && updates.requests.every((path) => path === '/updates/beta.json'), updates.requests.join(' '))
    await finishPage(page, context, problems)
  })
})

await runBrowserTests(tests, started, async () => {
  started.browser = await launchChromium(process.env)
  for (const program of [devHostProgram, updateDevHostProgram]) assert.ok(existsSync(program), program)
})
