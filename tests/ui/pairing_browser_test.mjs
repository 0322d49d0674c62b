// Pairing and devices in headless chromium against the development host, whose
// receivers listen on 127.0.0.1: the connection card and dialog with the QR code
// read back from its pixels, a phone pairing over TLS with the code shown, the
// code's expiry and refresh, the disconnect through its confirmation and the
// folder-access card, with screenshots in each language.
//
// usage: node pairing_browser_test.mjs DEV_HOST_PROGRAM SCREENSHOT_DIR
import { appendFileSync, mkdirSync } from 'node:fs'
import { createRequire } from 'node:module'
import { join } from 'node:path'
import { connect } from 'node:tls'
import assert from 'node:assert/strict'
import {
  assertTranslated,
  finishPage,
  invokeFrom,
  languages,
  launchChromium,
  makeHome,
  openDevPage,
  runBrowserTests,
  scratchRoot,
  spaceEntry,
  startHostWith,
  statusesFrom,
  uiDir,
  waitFor,
} from './browser_support.mjs'
import { fileBytes, pairPhone, phoneCall, phoneRequest, servedFingerprint, uploadFiles } from './phone_client.mjs'

const require = createRequire(join(uiDir, 'package.json'))
const { PNG } = require('pngjs')
const zxing = require('@zxing/library')

const [devHostProgram, screenshotDir] = process.argv.slice(2)
mkdirSync(screenshotDir, { recursive: true })

// The development host has no window to reveal; the probes for the pairing
// commands send an empty payload, which a present command refuses with 422.
const absentCommands = ['reveal_main_window', 'set_backup_space_pairing_invitation', 'refresh_backup_space_pairing']

const started = { browser: undefined, hosts: [], homes: [] }

const statusOf = async (page, id) => (await statusesFrom(page)).find((status) => status.id === id)

// The QR image's text and error correction level, read from its pixels.
function decodeQR(dataURL) {
  assert.match(dataURL, /^data:image\/png;base64,/)
  const png = PNG.sync.read(Buffer.from(dataURL.slice(dataURL.indexOf(',') + 1), 'base64'))
  assert.equal(png.width, 768)
  assert.equal(png.height, 768)
  const luminances = new Uint8ClampedArray(png.width * png.height)
  for (let i = 0; i < luminances.length; i += 1) {
    const [r, g, b] = [png.data[i * 4], png.data[i * 4 + 1], png.data[i * 4 + 2]]
    luminances[i] = (r * 299 + g * 587 + b * 114) / 1000
  }
  const source = new zxing.RGBLuminanceSource(luminances, png.width, png.height)
  const bitmap = new zxing.BinaryBitmap(new zxing.HybridBinarizer(source))
  const hints = new Map([[zxing.DecodeHintType.TRY_HARDER, true]])
  const result = new zxing.QRCodeReader().decode(bitmap, hints)
  return { text: result.getText(), level: result.getResultMetadata().get(zxing.ResultMetadataType.ERROR_CORRECTION_LEVEL) }
}

// The receiver's own encoding of a link value.
const encode = (text) => encodeURIComponent(text).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`)
const expectedLink = (base, fingerprint, code, expiry) =>
  `corvanta://pair?v=2&base_url=${encode(base)}&tls_public_key_sha256=${fingerprint}&code=${encode(code)}&expires_at=${encode(expiry)}`

async function servedKey(base) {
  const url = new URL(base)
  return new Promise((resolve, reject) => {
    const socket = connect({ host: url.hostname, port: Number(url.port), rejectUnauthorized: false }, () => {
      resolve(servedFingerprint(socket))
      socket.end()
    })
    socket.on('error', reject)
  })
}

async function missingCommand(page, name) {
  const reply = await invokeFrom(page, name, {})
  return reply.status === 404 ? `${name} is not a command of this development host yet` : undefined
}

const tests = []
const test = (name, body) => tests.push({ name, body })
const skip = (name, reason) => console.log(`# SKIP ${name}: ${reason}`)

// A host whose one space, Family (space-a), starts its receiver on open, and a
// page on it once that receiver runs, with its `base` URL. Where the host lacks
// `command`, which the test needs, the page is closed and `skipped` says why.
async function familyPage(command, { locale, clock, viewport = { width: 1280, height: 900 } } = {}) {
  const family = spaceEntry(scratchRoot(started), 'space-a', 'Family')
  const { host } = await startHostWith(started, devHostProgram, { backup_spaces: [family], start_receiver_on_open: true }, [family.path])
  const opened = await openDevPage(started.browser, host, { locale, viewport, failing: absentCommands, clock })
  const skipped = await missingCommand(opened.page, command)
  if (skipped) {
    await opened.context.close()
    return { skipped }
  }
  const running = await waitFor(async () => {
    const status = await statusOf(opened.page, 'space-a')
    return status?.receiver_running && status
  }, 'the receiver', 20000)
  return { ...opened, base: running.receiver_url }
}

// A phone paired with the code of a fresh invitation, once the connection card
// shows it; `deviceInfo` is what the phone reports of itself.
async function pairThroughRefresh(page, base, deviceInfo = null) {
  const refreshed = JSON.parse((await invokeFrom(page, 'refresh_backup_space_pairing', { spaceId: 'space-a' })).text)
  const pin = new URL(refreshed.pairing_url).searchParams.get('tls_public_key_sha256')
  const phone = await pairPhone(base, refreshed.pairing_code, { pin, deviceInfo })
  await page.locator('[data-corvanta-connection-card][data-connected="true"]').waitFor({ timeout: 20000 })
  return phone
}

// Counts the page's calls of command `name` that `counts(request)` accepts; read `calls`.
async function countCalls(page, name, counts = () => true) {
  const counter = { calls: 0 }
  await page.route(`**/invoke/${name}`, (route) => {
    if (counts(route.request())) counter.calls += 1
    return route.continue()
  })
  return counter
}
const countInvitations = (page) => countCalls(page, 'set_backup_space_pairing_invitation', (request) => JSON.parse(request.postData() ?? '{}').active === true)

// The details dialog of the connected Family space, opened from its card.
async function detailsDialog(page) {
  await page.getByRole('button', { name: 'View full details for Family' }).click()
  const dialog = page.locator('[data-corvanta-connection-dialog]')
  await dialog.waitFor()
  return dialog
}

// "Check connection" in `dialog` until its result reads `state`; resolves the result's text.
async function checkConnection(dialog, state) {
  await dialog.getByRole('button', { name: 'Check connection' }).click()
  await dialog.locator(`.connection-result[data-test-state="${state}"]`).waitFor()
  return dialog.locator('.connection-result').innerText()
}

async function closeDetails(dialog) {
  await dialog.getByRole('button', { name: 'Close' }).last().click()
  await dialog.waitFor({ state: 'detached' })
}

async function pairingDialog(page) {
  await page.getByRole('button', { name: 'Connect iPhone or iPad' }).first().click()
  const dialog = page.locator('[data-corvanta-connection-dialog]')
  await dialog.waitFor()
  await page.locator('[data-corvanta-pairing-qr]').waitFor({ timeout: 20000 })
  return dialog
}

// The pairing state as the receiver holds it, through the metadata command.
async function receiverPairing(page, base) {
  const reply = await invokeFrom(page, 'receiver_pairing_metadata', { baseUrl: base })
  assert.equal(reply.status, 200, reply.text)
  return JSON.parse(reply.text)
}

test('pairing through the panel: the QR code, the code, a phone over TLS, the dialog closing itself', async () => {
  const { page, context, problems, base, skipped } = await familyPage('set_backup_space_pairing_invitation')
  if (skipped) return skip('pairing through the panel', skipped)
  const dialog = await pairingDialog(page)
  const metadata = await receiverPairing(page, base)
  const code = metadata.pairing_code
  assert.match(code, /^\d{6}$/)
  assert.deepEqual(await dialog.locator('.connection-code__part').allInnerTexts(), [code.slice(0, 3), code.slice(3)])

  const fingerprint = await servedKey(base)
  const link = expectedLink(base, fingerprint, code, metadata.pairing_code_expires_at)
  const decoded = decodeQR(await page.locator('[data-corvanta-pairing-qr]').getAttribute('src'))
  assert.equal(decoded.text, link)
  assert.equal(String(decoded.level), 'H')
  assert.equal(decoded.text, metadata.pairing_url, 'the link the interface builds is the receiver link')
  await page.screenshot({ path: join(screenshotDir, 'pairing-dialog-en.png') })

  // The phone pairs with the code shown, pinned to the link's fingerprint.
  const pin = new URL(decoded.text).searchParams.get('tls_public_key_sha256')
  const phone = await pairPhone(base, code, { pin, deviceInfo: null })
  assert.equal((await phoneCall(phone, 'GET', '/api/v1/devices')).status, 200)
  await dialog.waitFor({ state: 'detached', timeout: 20000 })
  await page.locator('.notice-line', { hasText: 'iOS device connected' }).waitFor()
  await page.locator('[data-corvanta-connection-card] h3', { hasText: 'Connected device' }).waitFor()
  const anonymous = await phoneRequest('GET', `${base}/api/v1/pairing`, { pin })
  assert.notEqual(anonymous.body.discovery_mode, 'invitation')

  // Three photos and a video verified: the cards follow; a log fixture gives the activity.
  const files = [1, 2, 3].map((n) => ({ resource_id: `res-${n}`, asset_id: `asset-${n}`, filename: `IMG_000${n}.HEIC`, media_type: 'photo', content: fileBytes(n, 4096) }))
  files.push({ resource_id: 'res-4', asset_id: 'asset-4', filename: 'CLIP_0001.MOV', media_type: 'video', content: fileBytes(4, 4096) })
  const { finished } = await uploadFiles(phone, files)
  for (const reply of finished) assert.equal(reply.status, 'verified')
  const stat = (name) => page.locator(`[data-corvanta-overview-stat="${name}"]`).getAttribute('data-corvanta-value')
  await waitFor(async () => (await stat('photos')) === '3' && (await stat('videos')) === '1', 'the cards at 3 photos and 1 video')
  // The share comes from the status poll, which may be a poll behind the summary's counts.
  await waitFor(async () => /100% Verified/.test(await page.locator('[data-corvanta-overview-stat="verified-bytes"]').innerText()), 'the cards at 100% verified')
  const logPath = (await statusOf(page, 'space-a')).receiver_log_path
  // Stamped later than every line of the run, so the merged tail ends with them.
  const stamp = new Date(Date.now() + 3600_000)
  const later = new Date(stamp.getTime() + 1000)
  appendFileSync(logPath, `[${stamp.toISOString()}] NetworkMonitor connection reset while sending IMG_9001.HEIC: failed\n[${later.toISOString()}] http_request peer=127.0.0.1 method=GET path=/health\n`)
  const shown = [stamp.getHours(), stamp.getMinutes(), stamp.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':')
  const warning = page.locator('[data-corvanta-activity][data-kind="warning"]')
  await warning.waitFor({ timeout: 20000 })
  assert.equal(await warning.getAttribute('data-tone'), 'danger')
  assert.equal(await warning.locator('time').getAttribute('datetime'), stamp.toISOString())
  assert.equal(await warning.locator('time').innerText(), shown)
  assert.match(await warning.innerText(), /Warning\s+IMG_9001\.HEIC needs retry after a local network interruption\./)
  assert.ok((await page.locator('[data-corvanta-activity]').count()) <= 4)
  await page.screenshot({ path: join(screenshotDir, 'pairing-connected-overview-en.png'), fullPage: true })

  // The disconnect through its confirmation.
  await page.getByRole('button', { name: 'Disconnect device' }).click()
  const confirm = page.locator('#disconnect-backup-space')
  await confirm.waitFor()
  const rows = await confirm.locator('.confirm-dialog__row').allInnerTexts()
  assert.ok(rows.some((row) => /Device\s+Paired iPhone/.test(row)), rows.join(' | '))
  assert.ok(rows.some((row) => /Device ID\s+Identifier stored: /.test(row)), rows.join(' | '))
  await page.screenshot({ path: join(screenshotDir, 'pairing-disconnect-en.png') })
  await confirm.getByRole('button', { name: 'Disconnect device' }).click()
  await confirm.waitFor({ state: 'detached' })
  await page.locator('.notice-line', { hasText: 'Backup space disconnected.' }).waitFor()
  assert.equal((await phoneCall(phone, 'GET', '/api/v1/devices')).status, 401)
  await page.locator('[data-corvanta-connection-card] h3', { hasText: 'Backup route' }).waitFor()
  await finishPage(page, context, problems)
})

test('expiry and refresh on the page clock', async () => {
  const { page, context, problems, base, skipped } = await familyPage('refresh_backup_space_pairing', { clock: { time: Date.now() } })
  if (skipped) return skip('expiry and refresh on the page clock', skipped)
  const dialog = await pairingDialog(page)
  const first = await receiverPairing(page, base)
  await page.clock.setSystemTime(Date.parse(first.pairing_code_expires_at) + 1000)
  await page.clock.fastForward(10000)
  await dialog.locator('.connection-code__placeholder', { hasText: 'Expired' }).waitFor()
  await dialog.locator('.connection-qr', { hasText: 'Load Pairing Info' }).waitFor()
  assert.equal(await page.locator('[data-corvanta-pairing-qr]').count(), 0)

  await page.clock.setSystemTime(Date.now())
  await dialog.locator('.connection-dialog__footer').getByRole('button', { name: 'Refresh QR' }).click()
  await page.locator('[data-corvanta-pairing-qr]').waitFor()
  const second = await receiverPairing(page, base)
  assert.notEqual(second.pairing_code, first.pairing_code)
  assert.deepEqual(await dialog.locator('.connection-code__part').allInnerTexts(), [second.pairing_code.slice(0, 3), second.pairing_code.slice(3)])
  assert.equal(decodeQR(await page.locator('[data-corvanta-pairing-qr]').getAttribute('src')).text, second.pairing_url)
  await dialog.locator('.connection-dialog__close').click()
  await dialog.waitFor({ state: 'detached' })
  await finishPage(page, context, problems)
})

test('the details dialog of a connected phone: folder access, no invitation, the test', async () => {
  const { page, context, problems, base, skipped } = await familyPage('refresh_backup_space_pairing')
  if (skipped) return skip('the details dialog of a paired phone', skipped)
  await pairThroughRefresh(page, base)

  // Count the grant calls the page makes.
  const grants = await countCalls(page, 'grant_backup_directory_access')
  const invitations = await countInvitations(page)
  const dialog = await detailsDialog(page)
  await dialog.locator('[data-corvanta-directory-access][data-access-state="ready"]').waitFor().catch(async (error) => {
    console.error(await dialog.locator('[data-corvanta-directory-access]').innerText(), await dialog.locator('[data-corvanta-directory-access]').getAttribute('data-access-state'))
    throw error
  })
  assert.match(await dialog.locator('[data-corvanta-directory-access]').innerText(), /Folder access is not supported on this desktop\./)
  assert.equal(await dialog.locator('[data-corvanta-directory-access] button').count(), 0)

  await dialog.getByRole('button', { name: 'Check connection' }).click()
  await dialog.locator('.connection-result[data-test-state="passed"], .connection-result[data-test-state="failed"]').waitFor()
  assert.equal(await dialog.locator('.connection-result').getAttribute('data-test-state'), 'passed')
  assert.match(await dialog.locator('.connection-result').innerText(), /1\/1 · \d+ ms/)
  assert.equal(invitations.calls, 0)
  assert.equal(grants.calls, 0)
  await closeDetails(dialog)
  await finishPage(page, context, problems)
})

test('by keyboard at 1440x900: the pairing footer in view, Escape after a check, the device named once', async () => {
  const { page, context, problems, base, skipped } = await familyPage('refresh_backup_space_pairing', { viewport: { width: 1440, height: 900 } })
  if (skipped) return skip('the dialogs by keyboard', skipped)
  const inView = async (locator) => {
    const box = await locator.boundingBox()
    return box !== null && box.y >= 0 && box.y + box.height <= 900
  }
  // The address rows open under the manual pairing; the footer stays in view.
  const pairing = await pairingDialog(page)
  await pairing.getByRole('button', { name: 'Show address and fingerprint' }).click()
  await pairing.getByRole('button', { name: 'Hide address and fingerprint' }).waitFor()
  const footer = pairing.locator('.connection-dialog__footer')
  assert.ok(await inView(footer.getByRole('button', { name: 'Refresh QR' })), 'Refresh QR in the window')
  await page.screenshot({ path: join(screenshotDir, 'pairing-dialog-address-en-1440x900.png') })
  await page.keyboard.press('Escape')
  await pairing.waitFor({ state: 'detached' })

  // A phone whose name ends with its model.
  await pairThroughRefresh(page, base, { device_kind: 'iPhone', model: 'iPhone', system_name: 'iOS', system_version: '17.4' })
  const cardLine = page.locator('[data-corvanta-connection-card] .connection-device')
  await waitFor(async () => /iOS 17\.4/.test(await cardLine.innerText()), 'the device line with its system')
  assert.equal((await cardLine.innerText()).replace(/\s+/g, ' ').trim(), 'Test iPhone iOS 17.4')

  // The check disables the dialog's buttons; the focus stays in it, and Escape closes it.
  const accessChecks = await countCalls(page, 'get_backup_directory_access')
  const dialog = await detailsDialog(page)
  assert.equal((await dialog.locator('.connection-device').innerText()).trim(), 'Test iPhone · iOS 17.4')
  // Folder access is checked once for the open dialog, not again at each status poll.
  await page.waitForTimeout(3500)
  assert.equal(accessChecks.calls, 1, `${accessChecks.calls} folder access checks`)
  await dialog.getByRole('button', { name: 'Check connection' }).focus()
  await page.keyboard.press('Enter')
  await dialog.locator('.connection-result[data-test-state="passed"], .connection-result[data-test-state="failed"]').waitFor()
  await page.waitForTimeout(200)
  assert.equal(await page.evaluate(() => Boolean(document.activeElement?.closest('[data-corvanta-connection-dialog]'))), true, 'the focus in the dialog')
  await page.keyboard.press('Escape')
  await dialog.waitFor({ state: 'detached', timeout: 3000 })
  const disconnect = page.getByRole('button', { name: 'Disconnect device' })
  let reached = false
  for (let i = 0; i < 60 && !reached; i += 1) {
    await page.keyboard.press('Tab')
    reached = await disconnect.evaluate((button) => button === document.activeElement)
  }
  assert.ok(reached, 'Disconnect device reached by Tab')
  await finishPage(page, context, problems)
})

// Over two minutes of waiting for the receiver's recent-activity window to pass:
// its own ctest entry runs this one alone (CORVANTA_UI_TEST_ONLY=quiet).
test('quiet: a paired phone quiet for over 120 s, then its next request', async () => {
  const { page, context, problems, base, skipped } = await familyPage('refresh_backup_space_pairing')
  if (skipped) return skip('the quiet phone', skipped)
  const phone = await pairThroughRefresh(page, base)
  const quietSince = Date.now()
  await waitFor(async () => (await statusOf(page, 'space-a'))?.device_connected === false, 'the phone to go quiet', 180000)
  assert.ok(Date.now() - quietSince >= 110000, 'the phone went quiet before its recent-activity window passed')

  const invitations = await countInvitations(page)
  const probes = await countCalls(page, 'receiver_probe')
  const dialog = await detailsDialog(page)
  await dialog.locator('.connection-status__title', { hasText: 'Paired device is offline' }).waitFor({ timeout: 10000 })
  await checkConnection(dialog, 'failed')
  assert.equal(probes.calls, 0)

  // The phone's next request: the dialog's poll sees it, and the dialog stays.
  assert.equal((await phoneCall(phone, 'GET', '/api/v1/devices')).status, 200)
  await dialog.locator('.connection-status__title', { hasText: 'Recent device activity' }).waitFor({ timeout: 10000 })
  await page.waitForTimeout(2500)
  assert.equal(await dialog.count(), 1, 'the details dialog closed itself')
  assert.match(await checkConnection(dialog, 'passed'), /1\/1 · \d+ ms/)
  assert.equal(probes.calls, 1)
  assert.equal(invitations.calls, 0)
  await closeDetails(dialog)
  await finishPage(page, context, problems)
})

test('the pairing dialog, the connected overview and the disconnect confirmation in both Chinese forms', async () => {
  for (const [lang, locale] of languages.slice(1)) {
    const { page, context, problems, base, skipped } = await familyPage('set_backup_space_pairing_invitation', { locale })
    if (skipped) return skip('the Chinese forms', skipped)
    await page.locator('[data-corvanta-connection-card] .cv-button--primary').click()
    const dialog = page.locator('[data-corvanta-connection-dialog]')
    await page.locator('[data-corvanta-pairing-qr]').waitFor({ timeout: 20000 })
    await dialog.locator('.connection-manual .connection-inline').click()
    const labels = await dialog.locator('[data-corvanta-row-label]').allInnerTexts()
    assert.equal(labels.length, 3)
    for (const label of labels) assert.match(label, /：$/, label)
    const names = ['Corvanta Desktop', 'Corvanta', 'iPhone', 'iPad', 'Wi-Fi', 'Family', 'TLS', 'IP', 'QR', 'ID', 'iOS']
    await assertTranslated(page, '[data-corvanta-connection-dialog]', names)
    await page.screenshot({ path: join(screenshotDir, `pairing-dialog-${lang}.png`) })

    const metadata = await receiverPairing(page, base)
    const pin = new URL(metadata.pairing_url).searchParams.get('tls_public_key_sha256')
    const phone = await pairPhone(base, metadata.pairing_code, { pin, deviceInfo: null })
    await dialog.waitFor({ state: 'detached', timeout: 20000 })
    await uploadFiles(phone, [{ resource_id: 'res-1', filename: 'IMG_0001.HEIC', media_type: 'photo', content: fileBytes(1, 4096) }])
    await page.locator('[data-corvanta-overview-stat="photos"][data-corvanta-value="1"]').waitFor({ timeout: 20000 })
    await assertTranslated(page, '.space-panel', [...names, 'IMG_0001.HEIC', 'Test iPhone', 'TCP', 'KB', 'MB'])
    await page.screenshot({ path: join(screenshotDir, `pairing-connected-overview-${lang}.png`), fullPage: true })
    await page.locator('[data-corvanta-connection-card] .cv-button--danger').click()
    const confirm = page.locator('#disconnect-backup-space')
    await confirm.waitFor()
    await assertTranslated(page, '#disconnect-backup-space', [...names, 'Test iPhone'])
    await page.screenshot({ path: join(screenshotDir, `pairing-disconnect-${lang}.png`) })
    await confirm.locator('.cv-button--secondary').click()
    await confirm.waitFor({ state: 'detached' })
    await finishPage(page, context, problems)
  }
})

await runBrowserTests(tests, started, async () => {
  const browserHome = makeHome()
  started.homes.push(browserHome)
  started.browser = await launchChromium(browserHome.env)
})
