// Backup spaces and live progress in headless chromium against the development
// host, whose receivers listen on 127.0.0.1: the onboarding, adding, renaming,
// removing and relinking spaces, restarts behind the interface's back, the tray
// pause, the progress view with screenshots in each language, and a real phone
// that uploads and creates a space.
//
// usage: node spaces_browser_test.mjs DEV_HOST_PROGRAM SCREENSHOT_DIR
import { mkdirSync, readFileSync, writeFileSync, readdirSync, renameSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { connect } from 'node:net'
import assert from 'node:assert/strict'
import {
  answerDialogs,
  assertTranslated,
  dialogRequests,
  finishPage,
  invokeFrom,
  languages,
  launchChromium,
  makeHome,
  openDevPage,
  postFrom,
  runBrowserTests,
  scratchRoot,
  spaceEntry,
  startHostWith,
  statusesFrom,
  waitFor,
} from './browser_support.mjs'
import { pairedStatus } from './status_fixture.mjs'
import { fileBytes, openUpload, pairPhone, phoneRequest, sendFile } from './phone_client.mjs'

const [devHostProgram, screenshotDir] = process.argv.slice(2)
mkdirSync(screenshotDir, { recursive: true })

// The window's reveal has no body in the development host.
const absentCommands = ['reveal_main_window']

const started = { browser: undefined, hosts: [], homes: [] }
const homes = started.homes

const hostWith = (settings, folders) => startHostWith(started, devHostProgram, settings, folders)
const openPage = (host, { locale, viewport = { width: 1280, height: 820 }, route } = {}) =>
  openDevPage(started.browser, host, { locale, viewport, failing: absentCommands, beforeLoad: route && ((page) => page.route('**/invoke/backup_space_local_statuses', route)) })

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port }, () => {
      socket.destroy()
      resolve(true)
    })
    socket.on('error', () => resolve(false))
  })
}

const tests = []
const test = (name, body) => tests.push({ name, body })

test('the onboarding, in each language', async () => {
  const { host } = await hostWith(undefined)
  for (const [lang, locale] of languages) {
    const { page, context, problems } = await openPage(host, { locale })
    await page.locator('.space-empty').waitFor()
    assert.equal(await page.evaluate(() => document.documentElement.dataset.presentationState), 'no-backup-spaces')
    if (lang === 'en') assert.match(await page.locator('.space-empty h2').innerText(), /Create your first backup space/)
    else await assertTranslated(page, '.desktop-shell', ['Corvanta', 'iPhone', 'iPad', 'Desktop'])
    await page.screenshot({ path: join(screenshotDir, `spaces-onboarding-${lang}.png`) })
    await finishPage(page, context, problems)
  }
})


test('three spaces: rows, the receiver the interface starts, keys and the menu', async () => {
  const root = scratchRoot(started)
  const spaces = [spaceEntry(root, 'space-a', 'Family'), spaceEntry(root, 'space-b', 'Work'), spaceEntry(root, 'space-c', 'Archive')]
  const { host } = await hostWith({ backup_spaces: spaces, start_receiver_on_open: true }, spaces.map((entry) => entry.path))
  const { page, context, problems } = await openPage(host)
  const rows = page.locator('.space-row')
  await waitFor(async () => (await rows.count()) === 3, 'three rows')
  assert.equal(await rows.nth(0).locator('.space-row__number').innerText(), '01')
  assert.equal(await rows.nth(0).locator('.space-row__name').innerText(), 'Family')
  assert.equal(await rows.nth(0).locator('.space-row__location').innerText(), 'spaces/Family')
  await waitFor(async () => (await rows.nth(0).locator('.space-row__receiver').innerText()) === 'Waiting for device', 'the receiver started by the interface')
  const [first] = await statusesFrom(page)
  assert.equal(first.receiver_running, true)
  assert.ok(await portOpen(first.receiver_port), `receiver port ${first.receiver_port} listens`)

  // Control+Shift+K leaves the focus; Control+K takes it to the search.
  await page.locator('.space-toolbar__heading').click()
  await page.keyboard.press('Control+Shift+K')
  assert.notEqual(await page.evaluate(() => document.activeElement?.getAttribute('type')), 'search')
  await page.keyboard.press('Control+K')
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('type')), 'search')
  await page.keyboard.type('work waiting')
  await waitFor(async () => (await rows.count()) === 1, 'one match')
  await page.keyboard.press('Enter')
  await page.waitForFunction(() => document.querySelector('.space-toolbar__heading')?.textContent === 'Work')
  await page.keyboard.press('Escape')
  await waitFor(async () => (await rows.count()) === 3, 'the query cleared')

  // Shift+F10 on a row: the menu opens inside the row, its first item focused;
  // Escape returns the focus to the row.
  await rows.nth(2).focus()
  await page.keyboard.press('Shift+F10')
  const menu = page.getByRole('menu')
  await menu.waitFor()
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('role')), 'menuitem')
  await page.keyboard.press('ArrowUp')
  assert.match(await page.evaluate(() => document.activeElement?.textContent ?? ''), /Remove from Corvanta/)
  await page.keyboard.press('Escape')
  await menu.waitFor({ state: 'detached' })
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.spaceId), 'space-c')

  for (const [lang, locale] of languages) {
    const view = lang === 'en' ? { page } : await openPage(host, { locale })
    await view.page.locator('.space-row').nth(2).waitFor()
    if (lang !== 'en') await assertTranslated(view.page, '.space-sidebar', ['Corvanta', 'iPhone', 'iPad', 'Ctrl K', 'Family', 'Work', 'Archive'])
    await view.page.screenshot({ path: join(screenshotDir, `spaces-sidebar-three-${lang}.png`) })
    if (view.context) await finishPage(view.page, view.context, view.problems)
  }

  // A receiver stopped behind the interface's back listens again after the next
  // accepted poll.
  const selected = (await statusesFrom(page)).find((status) => status.id === 'space-c')
  await waitFor(async () => (await statusesFrom(page)).find((status) => status.id === 'space-c')?.receiver_running, 'the selected space running')
  assert.equal((await invokeFrom(page, 'remove_backup_space_receiver_session', { spaceId: 'space-c' })).status, 200)
  await waitFor(async () => (await statusesFrom(page)).find((status) => status.id === 'space-c')?.receiver_running, 'the receiver started again')
  void selected

  // The tray pause: the start is refused and shown as the receiver-start issue;
  // the resume clears it.
  assert.equal(await postFrom(page, '/__dev/tray/pause'), 200)
  const issue = page.locator('.issue-dialog')
  await issue.waitFor({ timeout: 15000 })
  assert.match(await issue.innerText(), /The local receiver could not start/)
  const technical = issue.locator('.issue-dialog__technical code')
  if (!(await technical.isVisible())) await issue.locator('summary').click()
  assert.match(await technical.innerText(), /receiving is paused from the system tray; resume receiving before starting a backup space/)
  assert.equal(await postFrom(page, '/__dev/tray/resume'), 200)
  await issue.waitFor({ state: 'detached', timeout: 15000 })
  // The refused start's network line is the one expected failure.
  const refused = problems.filter((line) => /status of 422 .*\/invoke\/ensure_backup_space_receiver/.test(line))
  assert.ok(refused.length > 0)
  await finishPage(page, context, problems.filter((line) => !refused.includes(line) && !unauthorized.includes(line)))
})

// The menu's own size places it: 8 px inside each edge, its labels on one line.
test('eight spaces at 1000x700: the menu of the lowest row stays inside the window', async () => {
  const root = scratchRoot(started)
  const spaces = Array.from({ length: 8 }, (_, i) => spaceEntry(root, `space-${i + 1}`, `Space ${i + 1}`))
  const { host } = await hostWith({ backup_spaces: spaces }, spaces.map((entry) => entry.path))
  const { page, context, problems } = await openPage(host, { viewport: { width: 1000, height: 700 } })
  const rows = page.locator('.space-row')
  await waitFor(async () => (await rows.count()) === 8, 'eight rows')
  const list = page.locator('.space-sidebar__list')
  await list.evaluate((element) => element.scrollTo(0, element.scrollHeight))
  const lowest = rows.nth(7)
  const box = await lowest.boundingBox()
  await page.mouse.click(box.x + 20, Math.min(box.y + box.height, 700) - 4, { button: 'right' })
  const menu = page.getByRole('menu')
  await menu.waitFor()
  await page.waitForTimeout(100)
  const placed = await menu.boundingBox()
  assert.ok(placed.x >= 8 && placed.y >= 8 && placed.x + placed.width <= 1000 - 8 && placed.y + placed.height <= 700 - 8, JSON.stringify(placed))
  const heights = await menu.getByRole('menuitem').evaluateAll((items) => items.map((item) => item.getBoundingClientRect().height))
  assert.equal(new Set(heights).size, 1, `one line each: ${heights}`)
  await page.screenshot({ path: join(screenshotDir, 'spaces-menu-eight-1000x700.png') })
  await menu.getByRole('menuitem', { name: 'Remove from Corvanta' }).click()
  await page.locator('#delete-backup-space').waitFor()
  await finishPage(page, context, problems)
})

test('adding, renaming and removing through the dialogs and the settings save', async () => {
  const root = scratchRoot(started)
  const family = spaceEntry(root, 'space-a', 'Family')
  const { host, home } = await hostWith({ backup_spaces: [family] }, [family.path, join(root, 'spaces', 'family'), join(root, 'spaces', 'Trip')])
  writeFileSync(join(family.path, 'IMG_0001.HEIC'), 'original bytes')
  const { page, context, problems } = await openPage(host)
  const answer = (path) => answerDialogs(host, [path])
  const settings = () => JSON.parse(readFileSync(home.settingsPath, 'utf8'))
  // The same folder with a trailing "/" selects the held space.
  await answer(`${family.path}/`)
  await page.getByRole('button', { name: 'Add backup space' }).click()
  await page.getByText('This folder is already used by Family. Select another folder.').waitFor()
  assert.equal(await page.locator('.space-draft').count(), 0)
  const issue = page.locator('.issue-dialog')
  assert.equal(await issue.locator('.issue-dialog__title').innerText(), 'This folder is already a backup space')
  await issue.locator('.issue-dialog__close').click()
  await issue.waitFor({ state: 'detached' })
  const requests = await dialogRequests(host)
  assert.equal(requests[0].title, 'Choose a backup directory')
  // A folder differing only in letter case is another folder.
  await answer(join(root, 'spaces', 'family'))
  await page.getByRole('button', { name: 'Add backup space' }).click()
  await page.locator('.space-draft').waitFor()
  // Escape in the name field, which takes the focus once the form is shown.
  await page.waitForFunction(() => document.activeElement?.closest('.space-draft') !== null && document.activeElement?.tagName === 'INPUT')
  await page.keyboard.press('Escape')
  await page.locator('.space-draft').waitFor({ state: 'detached' })
  assert.deepEqual(settings().backup_spaces.map((entry) => entry.name), ['Family'])
  await answer(join(root, 'spaces', 'Trip'))
  await page.getByRole('button', { name: 'Add backup space' }).click()
  await page.locator('.space-draft input').fill('Trip photos')
  await page.getByRole('button', { name: 'Save' }).click()
  await page.locator('.space-draft').waitFor({ state: 'detached' })
  assert.deepEqual(settings().backup_spaces.map((entry) => entry.name), ['Family', 'Trip photos'])
  const rows = page.locator('.space-row')
  await waitFor(async () => (await rows.nth(1).locator('.space-row__receiver').innerText()) === 'Waiting for device', 'the new space listening')
  // Rename through Shift+F10 and "Rename".
  await rows.nth(1).focus()
  await page.keyboard.press('Shift+F10')
  await page.getByRole('menuitem', { name: 'Rename' }).click()
  await page.locator('.space-rename input').fill('Trip 2026')
  await page.keyboard.press('Enter')
  await waitFor(() => settings().backup_spaces[1]?.name === 'Trip 2026', 'the stored name')
  // Removal keeps the folder byte-identical and closes the port. The receiver's
  // own records under .corvanta stay, written by it until it stops.
  const tree = () =>
    readdirSync(family.path, { recursive: true, withFileTypes: true })
      .map((entry) => join(entry.path, entry.name))
      .filter((path) => !path.startsWith(join(family.path, '.corvanta')))
      .sort()
      .map((path) => [path, statSync(path).isDirectory() ? 'folder' : readFileSync(path, 'base64')])
  const before = tree()
  assert.ok(before.some(([path]) => path.endsWith('IMG_0001.HEIC')))
  await rows.nth(0).click()
  const port = await waitFor(async () => (await statusesFrom(page)).find((status) => status.id === 'space-a')?.receiver_port, 'a port')
  await rows.nth(0).focus()
  await page.keyboard.press('Shift+F10')
  await page.getByRole('menuitem', { name: 'Remove from Corvanta' }).click()
  await page.locator('#delete-backup-space').getByRole('button', { name: 'Remove from Corvanta' }).click()
  await waitFor(() => settings().backup_spaces.length === 1, 'the record removed')
  assert.deepEqual(tree(), before)
  assert.ok(statSync(join(family.path, '.corvanta')).isDirectory())
  assert.equal(await portOpen(port), false)
  // The overview's summary of the space being removed may meet its stopped receiver.
  const stopped = problems.filter((line) => /status of 422 .*\/invoke\/receiver_library_summary/.test(line))
  await finishPage(page, context, problems.filter((line) => !stopped.includes(line)))
})

test('relinking a moved folder', async () => {
  const root = scratchRoot(started)
  const family = spaceEntry(root, 'space-a', 'Family')
  const { host, home } = await hostWith({ backup_spaces: [family] }, [family.path])
  const { page, context, problems } = await openPage(host)
  const moved = join(root, 'moved', 'Family')
  mkdirSync(join(root, 'moved'))
  renameSync(family.path, moved)
  await answerDialogs(host, [moved])
  await page.getByRole('button', { name: 'Locate folder' }).click({ timeout: 20000 })
  await waitFor(() => JSON.parse(readFileSync(home.settingsPath, 'utf8')).backup_spaces[0]?.path === moved, 'the new path stored')
  await waitFor(async () => {
    const [status] = await statusesFrom(page)
    return status?.receiver_running && status.path === moved
  }, 'the receiver on the new folder')
  // The start on the missing folder is the expected failure, and with it the
  // Desktop session that the moved folder's receiver cannot give.
  const refused = problems.filter((line) => /status of 422 .*\/invoke\/ensure_backup_space_receiver/.test(line))
  const unauthorized = problems.filter((line) => /status of 422 .*\/invoke\/authorize_backup_space_desktop/.test(line))
  assert.ok(refused.length > 0)
  await finishPage(page, context, problems.filter((line) => !refused.includes(line) && !unauthorized.includes(line)))
})

// A space mid-upload, as the status reports it while the phone sends.
function midUpload(entry, received) {
  const total = 3 * 8 * 1024 * 1024
  const stamp = new Date().toISOString()
  return {
    ...pairedStatus(entry.id, entry.name, entry.path),
    device_connected: true, device_info: { device_kind: 'iPhone' }, resource_count: 3, pending_resource_count: 1, uploading_resource_count: 1,
    active_upload_id: 'upload-1', active_upload_resource_count: 3, active_upload_completed_resource_count: 1, active_upload_pending_resource_count: 1,
    active_upload_uploading_resource_count: 1, active_upload_received_bytes: received, active_upload_total_bytes: total,
    active_upload_bytes_per_second: 2.5 * 1024 * 1024, active_upload_updated_at: stamp, active_resource_name: 'IMG_0002.HEIC', receiver_uptime_seconds: received,
    active_resources: [
      { resource_id: 'r1', upload_id: 'upload-1', filename: 'IMG_0001.HEIC', media_type: 'photo', status: 'verified', received_bytes: 8388608, size: 8388608, bytes_per_second: 0, updated_at: stamp },
      { resource_id: 'r2', upload_id: 'upload-1', filename: 'IMG_0002.HEIC', media_type: 'photo', status: 'uploading', received_bytes: received - 8388608, size: 8388608, bytes_per_second: 2.5 * 1024 * 1024, updated_at: stamp },
      { resource_id: 'r3', upload_id: 'upload-1', filename: 'clip.MOV', media_type: 'video', status: 'pending', received_bytes: 0, size: 8388608, bytes_per_second: 0, updated_at: stamp },
    ],
  }
}

test('the progress view and the live strip mid-upload, in each language', async () => {
  const root = scratchRoot(started)
  const family = spaceEntry(root, 'space-a', 'Family')
  const { host } = await hostWith({ backup_spaces: [family] }, [family.path])
  for (const [lang, locale] of languages) {
    let received = 10 * 1024 * 1024
    const route = (request) => {
      received += 512 * 1024
      return request.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify([midUpload(family, received)]) })
    }
    const { page, context, problems } = await openPage(host, { locale, route })
    const strip = page.locator('.live-strip')
    await strip.waitFor()
    const percent = async () => Number((await strip.locator('.live-strip__percent').innerText()).replace('%', ''))
    const first = await percent()
    await waitFor(async () => (await percent()) > first, 'a rising percentage')
    assert.ok((await percent()) < 100)
    assert.match(await page.locator('.space-row__receiver').first().innerText(), lang === 'en' ? /Receiving/ : /./)
    await page.locator('.space-toolbar__tab').nth(1).click()
    await page.locator('.transfer-monitor').waitFor()
    assert.equal(await page.locator('.transfer-queue__table tbody tr').count(), 3)
    if (lang !== 'en') await assertTranslated(page, '.transfer-monitor', ['Corvanta', 'iPhone', 'IMG_0001.HEIC', 'IMG_0002.HEIC', 'clip.MOV', 'TCP', 'M/s', 'MB', 'KB'])
    await page.screenshot({ path: join(screenshotDir, `progress-mid-upload-${lang}.png`), fullPage: true })
    await finishPage(page, context, problems)
  }
})

// The phone's pairing code: the receiver started, then its invitation opened.
async function openInvitation(page, id) {
  const status = await waitFor(async () => (await statusesFrom(page)).find((entry) => entry.id === id && entry.receiver_running), 'the receiver running')
  const opened = await invokeFrom(page, 'set_backup_space_pairing_invitation', { spaceId: id, active: true })
  assert.equal(opened.status, 200, opened.text)
  const code = JSON.parse(opened.text)?.pairing_code
  assert.match(code ?? '', /^\d{6}$/)
  return { url: status.receiver_url, code }
}

test('a real phone upload over TLS: rising progress, then the completed batch', async () => {
  const root = scratchRoot(started)
  const family = spaceEntry(root, 'space-a', 'Family')
  const { host } = await hostWith({ backup_spaces: [family] }, [family.path])
  const { page, context, problems } = await openPage(host)
  const { url, code } = await openInvitation(page, family.id)
  const phone = await pairPhone(url, code)
  const files = [
    { resource_id: 'photo-1', filename: 'IMG_0001.HEIC', media_type: 'photo', content: fileBytes(1, 1024 * 1024) },
    { resource_id: 'photo-2', filename: 'IMG_0002.HEIC', media_type: 'photo', content: fileBytes(2, 1024 * 1024) },
    { resource_id: 'video-1', filename: 'IMG_0002.MOV', media_type: 'video', content: fileBytes(3, 1024 * 1024) },
  ]
  const uploadId = await openUpload(phone, files)
  // 24 chunks of 128 KiB, half a second apart: about twelve polls mid-upload.
  const sending = (async () => {
    for (const file of files) await sendFile(phone, uploadId, file, { chunkSize: 128 * 1024, pauseMs: 500 })
  })()
  sending.catch(() => {})

  const receiverLabel = page.locator('.space-row__receiver').first()
  const strip = page.locator('.live-strip')
  await strip.waitFor({ timeout: 15000 })
  const number = async (locator) => Number((await locator.innerText()).replace(/[^0-9]/g, ''))
  const stripPercent = strip.locator('.live-strip__percent')
  const firstStrip = await number(stripPercent)
  await waitFor(async () => (await number(stripPercent)) > firstStrip, 'the strip rising')
  assert.ok((await number(stripPercent)) < 100)
  assert.equal(await receiverLabel.innerText(), 'Receiving')

  await page.getByRole('button', { name: 'View progress' }).click()
  const card = page.locator('.transfer-card__percent strong')
  await card.waitFor()
  const firstCard = await number(card)
  await waitFor(async () => (await number(card)) > firstCard, 'the progress view rising')
  assert.ok((await number(card)) < 100)

  await sending
  const state = page.locator('.transfer-card__state')
  await waitFor(async () => (await state.innerText()).includes('Current batch completed'), 'the completed batch')
  assert.equal(await number(card), 100)
  const chips = page.locator('.transfer-queue__table tbody tr .transfer-chip')
  await waitFor(async () => (await chips.count()) === 3, 'three rows')
  assert.deepEqual(await chips.allInnerTexts(), ['Completed', 'Completed', 'Completed'])
  await waitFor(async () => (await receiverLabel.innerText()) === 'iPhone connected', 'the sidebar label after the batch')
  await finishPage(page, context, problems)
})

test('a space the phone creates shows in the sidebar without a reload or a save', async () => {
  const root = scratchRoot(started)
  const family = spaceEntry(root, 'space-a', 'Family')
  const { host, home } = await hostWith({ backup_spaces: [family] }, [family.path])
  const { page, context, problems } = await openPage(host)
  const saves = []
  page.on('request', (request) => {
    if (request.url().endsWith('/invoke/save_desktop_settings')) saves.push(request.url())
  })
  let loads = 0
  page.on('load', () => (loads += 1))
  const { url, code } = await openInvitation(page, family.id)
  const created = await phoneRequest('POST', `${url}/api/v1/backup-spaces/create`, { json: { name: 'Trip', pairing_code: code } })
  assert.equal(created.status, 200, created.text)
  const rows = page.locator('.space-row')
  // A few polls of 1 s each.
  await waitFor(async () => (await rows.count()) === 2, 'the created space in the sidebar', 5000)
  assert.equal(await rows.nth(1).locator('.space-row__name').innerText(), 'Trip')
  assert.equal(await rows.nth(1).locator('.space-row__number').innerText(), '02')
  assert.equal(await rows.nth(1).locator('.space-row__location').innerText(), 'spaces/Trip')
  assert.equal(loads, 0)
  assert.deepEqual(saves, [])
  const stored = JSON.parse(readFileSync(home.settingsPath, 'utf8')).backup_spaces
  assert.deepEqual(stored.map((entry) => entry.name), ['Family', 'Trip'])
  assert.equal(stored[1].id, created.body.space_id)
  await finishPage(page, context, problems)
})

await runBrowserTests(tests, started, async () => {
  const browserHome = makeHome()
  homes.push(browserHome)
  started.browser = await launchChromium(browserHome.env)
})
