// The free space view in headless chromium against the development host with a
// real receiver on loopback: the phone storage the status reports, the summary and
// cleanup-event page the receiver answers, the evidence reload's order, the
// computer's backup space against statvfs, a real phone's backup and deletion
// report, and screenshots in three languages.
//
// usage: node freespace_browser_test.mjs DEV_HOST_PROGRAM SCREENSHOT_DIR
import { existsSync, mkdirSync, readFileSync } from 'node:fs'
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import assert from 'node:assert/strict'
import { invokeFrom, launchChromium, makeHome, oneSpaceHome, openDevPage, openTab, runBrowserTests, startHost, waitFor, withPairedPhone } from './browser_support.mjs'
import { fileBytes, pairPhone, phoneGet, phonePost, uploadFiles } from './phone_client.mjs'

const [devHostProgram, screenshotDir] = process.argv.slice(2)
mkdirSync(screenshotDir, { recursive: true })

const absentCommands = ['reveal_main_window', 'check_for_app_update', 'desktop_environment_check']
const phoneStorage = { storage_capacity_bytes: 256_000_000_000, storage_available_bytes: 56_000_000_000 }

const started = { homes: [], hosts: [], browser: undefined }
const { homes } = started

async function serve() {
  const { home, folder } = oneSpaceHome(started)
  return { host: await startHost(started, devHostProgram, home), folder }
}

async function openFreeSpace(host, { locale, preference } = {}) {
  const replies = {}
  const order = []
  const { page, context, problems } = await openDevPage(started.browser, host, {
    locale,
    preference,
    failing: absentCommands,
    beforeLoad: async (page) => {
      // The real statuses, with a paired phone that reported its storage.
      await withPairedPhone(page, phoneStorage)
      page.on('response', async (response) => {
        const name = new URL(response.url()).pathname.replace('/invoke/', '')
        if (!['receiver_library_summary', 'receiver_cleanup_events'].includes(name)) return
        order.push(name)
        replies[name] = { status: response.status(), body: await response.json().catch(() => undefined) }
      })
    },
  })
  await openTab(page, /Free Space|释放空间|釋放空間|空间|空間/, '.free-space')
  return { page, context, problems, replies, order }
}

const text = (locator) => locator.innerText().then((value) => value.replace(/\s+/g, ' ').trim())

const tests = []
const test = (name, body) => tests.push({ name, body })

test('phone storage, the evidence reload and the computer backup space', async () => {
  const { host, folder } = await serve()
  const { page, context, problems, replies, order } = await openFreeSpace(host)
  const before = page.locator('[data-ring=before]')
  await before.getByText('200 GB').waitFor()
  assert.equal(await text(before.locator('.release-ring__under')), '/ 256 GB')
  assert.equal(await text(before.locator('.release-ring__detail')), 'Remaining 56 GB')
  assert.equal(await text(before.locator('.release-ring__badge')), 'Used 78%')
  assert.equal(await before.evaluate((element) => element.style.getPropertyValue('--release-ring-angle')), `${78 * 3.6}deg`)

  // statvfs of the folder: f_blocks × f_frsize.
  const [blocks, frsize] = execFileSync('stat', ['-f', '-c', '%b %S', folder], { encoding: 'utf8' }).trim().split(' ').map(Number)
  const overview = await text(page.locator('.free-space__overview-line'))
  const expected = decimalStorage(blocks * frsize)
  assert.ok(overview.startsWith(`iPhone 256 GB · Computer backup space ${expected} · Family`), overview)

  await page.getByRole('button', { name: 'Rescan verification evidence' }).click()
  await page.waitForFunction(() => !document.querySelector('.working-line'))
  await page.waitForTimeout(300)
  assert.deepEqual(order.slice(-2), ['receiver_library_summary', 'receiver_cleanup_events'])
  assert.equal(replies.receiver_library_summary.status, 200, JSON.stringify(replies.receiver_library_summary.body))
  const summary = replies.receiver_library_summary.body
  const removed = summary.device_presence_counts?.removed
  const events = replies.receiver_cleanup_events.body
  const pcOnly = typeof removed === 'number' ? removed : (events.total_resources ?? 0)
  assert.equal(await text(page.locator('[data-tile=pc-only] .proof-tile__value')), String(pcOnly))
  assert.equal(await text(page.locator('[data-row=written] .evidence-row__value')), `${summary.total_resources ?? 0} items`)
  assert.equal(await page.locator('[data-row=written]').getAttribute('data-complete'), String((summary.total_resources ?? 0) > 0))
  assert.match(await text(page.locator('.free-space__pill')), /^Verification complete \d+%$/)
  // The Desktop session is authorized: the review filters the photos view to the
  // media kept only on this computer.
  await page.getByRole('button', { name: /^Review computer-only media/ }).first().click()
  await page.waitForFunction(() => document.documentElement.dataset.activeView === 'photos')
  await page.getByText('Showing media reported as removed from iPhone and retained on this computer.').waitFor()
  assert.deepEqual(problems, [])
  await context.close()
})

test('a real phone backs up three items and reports one deleted', async () => {
  const { host } = await serve()
  const { page, context, problems } = await openFreeSpace(host)
  const status = await waitFor(async () => JSON.parse((await invokeFrom(page, 'backup_space_local_statuses')).text).find((entry) => entry.receiver_running), 'the receiver running')
  const opened = await invokeFrom(page, 'set_backup_space_pairing_invitation', { spaceId: 'space-a', active: true })
  assert.equal(opened.status, 200, opened.text)
  const phone = await pairPhone(status.receiver_url, JSON.parse(opened.text).pairing_code)
  const files = [
    { resource_id: 'photo-1', asset_id: 'asset-1', filename: 'IMG_0001.HEIC', media_type: 'photo', content: fileBytes(1, 512 * 1024) },
    { resource_id: 'photo-2', asset_id: 'asset-2', filename: 'IMG_0002.HEIC', media_type: 'photo', content: fileBytes(2, 256 * 1024) },
    { resource_id: 'photo-3', asset_id: 'asset-3', filename: 'IMG_0003.HEIC', media_type: 'photo', content: fileBytes(3, 256 * 1024) },
  ]
  const { uploadId } = await uploadFiles(phone, files)
  const audited = await phonePost(phone, `/api/v1/uploads/${uploadId}/resources/photo-1/audit`)
  assert.equal(audited.cleanup_safe, true, JSON.stringify(audited))
  await phonePost(phone, '/api/v1/cleanup-events', { upload_id: uploadId, asset_id: 'asset-1', resource_ids: ['photo-1'], deleted_at: '2026-06-02T08:00:00Z' })

  await page.getByRole('button', { name: 'Rescan verification evidence' }).click()
  await page.waitForFunction(() => !document.querySelector('.working-line'))
  // The receiver's own replies to the phone, against what the view shows.
  const summary = await phoneGet(phone, '/api/v1/library/summary')
  const events = await phoneGet(phone, '/api/v1/cleanup-events')
  assert.equal(summary.total_resources, 3, JSON.stringify(summary))
  assert.equal(summary.device_presence_counts.removed, 1)
  assert.equal(summary.verified_on_device_resources, 2)
  assert.equal(events.total, 1)
  assert.equal(events.total_resources, 1)
  const tile = (id) => text(page.locator(`[data-tile=${id}] .proof-tile__value`))
  const row = (id) => text(page.locator(`[data-row=${id}] .evidence-row__value`))
  await waitFor(async () => (await tile('pc-only')) === '1', 'the deleted item counted as computer only')
  assert.equal(await tile('both'), String(summary.verified_on_device_resources))
  // Every file stays on the computer: 1 MiB in all.
  assert.equal(summary.verified_file_bytes, 1024 * 1024)
  assert.equal(await tile('size'), '1.0 MB')
  assert.equal(await row('written'), `${summary.total_resources} items`)
  assert.equal(await row('size'), `${summary.verified_resources} / ${summary.total_resources}`)
  assert.equal(await row('hash'), `${summary.verified_resources} items`)
  for (const id of ['written', 'size', 'hash']) assert.equal(await page.locator(`[data-row=${id}]`).getAttribute('data-complete'), 'true', id)

  // "Export evidence": the file at the path the library keeps, holding as many
  // resources as the notice counts.
  const exported = []
  await page.route('**/invoke/receiver_export_diagnostics', async (route) => {
    const response = await route.fetch()
    const body = await response.json()
    exported.push(body)
    await route.fulfill({ response, body: JSON.stringify(body) })
  })
  await page.getByRole('button', { name: 'Export evidence' }).click()
  const notice = page.getByText(/^Diagnostics exported: \d+ resources?\./)
  await notice.waitFor()
  assert.equal(exported.length, 1)
  const exportPath = exported[0].path
  assert.ok(exportPath && existsSync(exportPath), `the evidence file ${exportPath}`)
  const evidence = JSON.parse(readFileSync(exportPath, 'utf8'))
  assert.equal(evidence.resources.resources.length, exported[0].resource_count)
  assert.equal(evidence.privacy.mode, 'shareable_redacted')
  const noticeCount = Number((await notice.innerText()).match(/exported: (\d+)/)[1])
  assert.equal(noticeCount, exported[0].resource_count)
  assert.equal(noticeCount, 3, 'every resource of the unfiltered library')

  // "Review computer-only media": the photos view asks for what the phone
  // reported removed and shows only that row.
  const asked = []
  await page.route('**/invoke/receiver_library_resources', async (route) => {
    asked.push(route.request().postDataJSON())
    await route.continue()
  })
  await page.getByRole('button', { name: /^Review computer-only media/ }).first().click()
  await page.waitForFunction(() => document.documentElement.dataset.activeView === 'photos')
  await waitFor(() => asked.some((payload) => payload.devicePresence === 'removed'), 'a page of removed media')
  await page.locator('.resource-card__title', { hasText: 'IMG_0001.HEIC' }).waitFor()
  await page.waitForFunction(() => !document.querySelector('.working-line'))
  assert.deepEqual(await page.locator('.resource-card__title').allInnerTexts(), ['IMG_0001.HEIC'])
  assert.ok(asked.every((payload) => payload.devicePresence === 'removed'), JSON.stringify(asked))
  assert.deepEqual(problems, [])
  await context.close()
})

test('screenshots in three languages', async () => {
  const { host } = await serve()
  for (const [preference, locale] of [['en', 'en-US'], ['zh-Hans', 'zh-CN'], ['zh-Hant', 'zh-TW']]) {
    const { page, context } = await openFreeSpace(host, { locale, preference })
    await page.locator('[data-ring=before] .release-ring__value').getByText('200 GB').waitFor()
    await page.getByRole('button').filter({ hasText: /Rescan|重新扫描|重新掃描/ }).click()
    await page.waitForFunction(() => !document.querySelector('.working-line'))
    const shown = await page.locator('.free-space').innerText()
    assert.ok(!/\{[A-Za-z_]+\}|\(s\)/.test(shown), `${preference} shows a placeholder or plural marker`)
    await page.screenshot({ path: join(screenshotDir, `free-space-${preference}.png`), fullPage: true })
    await context.close()
  }
})

// The interface's decimal storage text, written out as the test's own oracle.
function decimalStorage(n) {
  const amount = (value) => (Math.abs(value - Math.round(value)) < 0.05 ? Math.round(value).toFixed(0) : value.toFixed(1))
  const gigabytes = n / 1e9
  return gigabytes >= 1000 ? `${amount(gigabytes / 1000)} TB` : `${amount(gigabytes)} GB`
}

await runBrowserTests(tests, started, async () => {
  const browserHome = makeHome()
  homes.push(browserHome)
  started.browser = await launchChromium(browserHome.env)
})
