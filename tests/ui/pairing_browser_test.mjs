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
import assert from 'node:assert/strict'
import { launchChromium, makeHome, runBrowserTests, startDevHost, uiDir, watchPage } from './browser_support.mjs'
import { fileBytes, pairPhone, phoneCall, phoneRequest, uploadFiles } from './phone_client.mjs'

const require = createRequire(join(uiDir, 'package.json'))
const { PNG } = require('pngjs')
const zxing = require('@zxing/library')

const [devHostProgram, screenshotDir] = process.argv.slice(2)
mkdirSync(screenshotDir, { recursive: true })

// The development host has no window to reveal; the probes for the pairing
// commands send an empty payload, which a present command refuses with 422.
const absentCommands = ['reveal_main_window', 'set_backup_space_pairing_invitation', 'refresh_backup_space_pairing']
const languages = [
  ['en', 'en-US'],
  ['zh-Hans', 'zh-CN'],
  ['zh-Hant', 'zh-TW'],
]

const started = { browser: undefined, hosts: [], homes: [] }

async function hostWith(settings, folders = []) {
  const home = makeHome(settings)
  started.homes.push(home)
  for (const folder of folders) mkdirSync(folder, { recursive: true })
  const host = await startDevHost(devHostProgram, home.env, ['--host', '127.0.0.1'])
  started.hosts.push(host)
  return { home, host }
}

async function openPage(host, { locale = 'en-US', viewport = { width: 1280, height: 900 }, permissions = [] } = {}) {
  const context = await started.browser.newContext({ locale, viewport, permissions })
  const page = await context.newPage()
  const problems = await watchPage(page, absentCommands)
  await page.addInitScript(() => {
    window.__policyViolations = 0
    document.addEventListener('securitypolicyviolation', () => (window.__policyViolations += 1))
  })
  await page.goto(`${host.url}/__dev/login?token=${host.token}`)
  await page.waitForFunction(() => document.documentElement.dataset.presentationState !== 'starting')
  return { page, context, problems }
}

const invokeFrom = (page, name, payload = {}) =>
  page.evaluate(
    async ([command, body]) => {
      const response = await fetch(`/invoke/${command}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })
      return { status: response.status, text: await response.text() }
    },
    [name, payload],
  )
const statusOf = async (page, id) => JSON.parse((await invokeFrom(page, 'backup_space_local_statuses')).text).find((status) => status.id === id)

async function waitFor(condition, what, timeout = 20000) {
  const end = Date.now() + timeout
  for (;;) {
    const value = await condition()
    if (value) return value
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((resolve) => setTimeout(resolve, 200))
  }
}

async function assertTranslated(page, selector, allowed) {
  const text = await page.locator(selector).innerText()
  let rest = text
  for (const word of allowed) rest = rest.split(word).join(' ')
  const run = rest.match(/\b[A-Za-z][A-Za-z'’-]*(?:\s+[A-Za-z][A-Za-z'’-]*){2,}/)
  assert.equal(run, null, `English left in ${selector}: ${run?.[0]}`)
}

async function finish(page, context, problems) {
  assert.equal(await page.evaluate(() => window.__policyViolations), 0)
  assert.deepEqual(problems, [])
  await context.close()
}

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
  const { servedFingerprint } = await import('./phone_client.mjs')
  const { connect } = await import('node:tls')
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

const now = '2026-01-01T00:00:00Z'
const space = (root, id, name) => ({ id, name, path: join(root, 'spaces', name), created_at: now, updated_at: now })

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
  const root = makeHome().root
  started.homes.push({ root })
  const family = space(root, 'space-a', 'Family')
  const { host } = await hostWith({ backup_spaces: [family], start_receiver_on_open: true }, [family.path])
  const { page, context, problems } = await openPage(host)
  const missing = await missingCommand(page, 'set_backup_space_pairing_invitation')
  if (missing) {
    await context.close()
    return skip('pairing through the panel', missing)
  }
  await waitFor(async () => (await statusOf(page, 'space-a'))?.receiver_running, 'the receiver')
  const dialog = await pairingDialog(page)
  const base = (await statusOf(page, 'space-a')).receiver_url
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
  assert.match(await page.locator('[data-corvanta-overview-stat="verified-bytes"]').innerText(), /100% Verified/)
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
  await finish(page, context, problems)
})

test('expiry and refresh on the page clock', async () => {
  const root = makeHome().root
  started.homes.push({ root })
  const family = space(root, 'space-a', 'Family')
  const { host } = await hostWith({ backup_spaces: [family], start_receiver_on_open: true }, [family.path])
  const context = await started.browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 900 } })
  const page = await context.newPage()
  const problems = await watchPage(page, absentCommands)
  await page.clock.install({ time: Date.now() })
  await page.goto(`${host.url}/__dev/login?token=${host.token}`)
  await page.waitForFunction(() => document.documentElement.dataset.presentationState !== 'starting')
  if (await missingCommand(page, 'refresh_backup_space_pairing')) {
    await context.close()
    return skip('expiry and refresh on the page clock', 'refresh_backup_space_pairing is missing')
  }
  await waitFor(async () => (await statusOf(page, 'space-a'))?.receiver_running, 'the receiver')
  const dialog = await pairingDialog(page)
  const base = (await statusOf(page, 'space-a')).receiver_url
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
  assert.deepEqual(problems, [])
  await context.close()
})

test('the details dialog of a connected phone: folder access, no invitation, the test', async () => {
  const root = makeHome().root
  started.homes.push({ root })
  const family = space(root, 'space-a', 'Family')
  const { host } = await hostWith({ backup_spaces: [family], start_receiver_on_open: true }, [family.path])
  const { page, context, problems } = await openPage(host)
  if (await missingCommand(page, 'refresh_backup_space_pairing')) {
    await context.close()
    return skip('the details dialog of a paired phone', 'refresh_backup_space_pairing is missing')
  }
  await waitFor(async () => (await statusOf(page, 'space-a'))?.receiver_running, 'the receiver')
  const base = (await statusOf(page, 'space-a')).receiver_url
  const refreshed = JSON.parse((await invokeFrom(page, 'refresh_backup_space_pairing', { spaceId: 'space-a' })).text)
  const pin = new URL(refreshed.pairing_url).searchParams.get('tls_public_key_sha256')
  await pairPhone(base, refreshed.pairing_code, { pin, deviceInfo: null })
  await page.locator('[data-corvanta-connection-card][data-connected="true"]').waitFor({ timeout: 20000 })

  // Count the grant calls the page makes.
  let grants = 0
  await page.route('**/invoke/grant_backup_directory_access', (route) => {
    grants += 1
    return route.continue()
  })
  let invitations = 0
  await page.route('**/invoke/set_backup_space_pairing_invitation', (route) => {
    if (JSON.parse(route.request().postData() ?? '{}').active === true) invitations += 1
    return route.continue()
  })
  await page.getByRole('button', { name: 'View full details for Family' }).click()
  const dialog = page.locator('[data-corvanta-connection-dialog]')
  await dialog.waitFor()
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
  assert.equal(invitations, 0)
  assert.equal(grants, 0)
  await dialog.getByRole('button', { name: 'Close' }).last().click()
  await dialog.waitFor({ state: 'detached' })
  await finish(page, context, problems)
})

// Over two minutes of waiting for the receiver's recent-activity window to pass:
// its own ctest entry runs this one alone (CORVANTA_UI_TEST_ONLY=quiet).
test('quiet: a paired phone quiet for over 120 s, then its next request', async () => {
  const root = makeHome().root
  started.homes.push({ root })
  const family = space(root, 'space-a', 'Family')
  const { host } = await hostWith({ backup_spaces: [family], start_receiver_on_open: true }, [family.path])
  const { page, context, problems } = await openPage(host)
  if (await missingCommand(page, 'refresh_backup_space_pairing')) {
    await context.close()
    return skip('the quiet phone', 'refresh_backup_space_pairing is missing')
  }
  await waitFor(async () => (await statusOf(page, 'space-a'))?.receiver_running, 'the receiver')
  const base = (await statusOf(page, 'space-a')).receiver_url
  const refreshed = JSON.parse((await invokeFrom(page, 'refresh_backup_space_pairing', { spaceId: 'space-a' })).text)
  const pin = new URL(refreshed.pairing_url).searchParams.get('tls_public_key_sha256')
  const phone = await pairPhone(base, refreshed.pairing_code, { pin, deviceInfo: null })
  await page.locator('[data-corvanta-connection-card][data-connected="true"]').waitFor({ timeout: 20000 })
  const quietSince = Date.now()
  await waitFor(async () => (await statusOf(page, 'space-a'))?.device_connected === false, 'the phone to go quiet', 180000)
  assert.ok(Date.now() - quietSince >= 110000, 'the phone went quiet before its recent-activity window passed')

  let invitations = 0
  let probes = 0
  await page.route('**/invoke/set_backup_space_pairing_invitation', (route) => {
    if (JSON.parse(route.request().postData() ?? '{}').active === true) invitations += 1
    return route.continue()
  })
  await page.route('**/invoke/receiver_probe', (route) => {
    probes += 1
    return route.continue()
  })
  await page.getByRole('button', { name: 'View full details for Family' }).click()
  const dialog = page.locator('[data-corvanta-connection-dialog]')
  await dialog.waitFor()
  await dialog.locator('.connection-status__title', { hasText: 'Paired device is offline' }).waitFor({ timeout: 10000 })
  await dialog.getByRole('button', { name: 'Check connection' }).click()
  await dialog.locator('.connection-result[data-test-state="failed"]').waitFor()
  assert.equal(probes, 0)

  // The phone's next request: the dialog's poll sees it, and the dialog stays.
  assert.equal((await phoneCall(phone, 'GET', '/api/v1/devices')).status, 200)
  await dialog.locator('.connection-status__title', { hasText: 'Recent device activity' }).waitFor({ timeout: 10000 })
  await page.waitForTimeout(2500)
  assert.equal(await dialog.count(), 1, 'the details dialog closed itself')
  await dialog.getByRole('button', { name: 'Check connection' }).click()
  await dialog.locator('.connection-result[data-test-state="passed"]').waitFor()
  assert.match(await dialog.locator('.connection-result').innerText(), /1\/1 · \d+ ms/)
  assert.equal(probes, 1)
  assert.equal(invitations, 0)
  await dialog.getByRole('button', { name: 'Close' }).last().click()
  await dialog.waitFor({ state: 'detached' })
  await finish(page, context, problems)
})

test('the pairing dialog, the connected overview and the disconnect confirmation in both Chinese forms', async () => {
  for (const [lang, locale] of languages.slice(1)) {
    const root = makeHome().root
    started.homes.push({ root })
    const family = space(root, 'space-a', 'Family')
    const { host } = await hostWith({ backup_spaces: [family], start_receiver_on_open: true }, [family.path])
    const { page, context, problems } = await openPage(host, { locale })
    if (await missingCommand(page, 'set_backup_space_pairing_invitation')) {
      await context.close()
      return skip('the Chinese forms', 'set_backup_space_pairing_invitation is missing')
    }
    await waitFor(async () => (await statusOf(page, 'space-a'))?.receiver_running, 'the receiver')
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

    const base = (await statusOf(page, 'space-a')).receiver_url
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
    await finish(page, context, problems)
  }
})

await runBrowserTests(tests, started, async () => {
  const browserHome = makeHome()
  started.homes.push(browserHome)
  started.browser = await launchChromium(browserHome.env)
})
