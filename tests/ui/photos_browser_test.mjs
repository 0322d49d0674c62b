// The photos view in headless chromium against the development host with real
// receivers on loopback: a phone backs up 60 JPEG and PNG photos and a 2 s MP4
// over TLS; the page's calls are watched and let through. Paging by cursor and
// search, thumbnails, the video preview over ranges, audits and the scan, a space
// switch with thumbnails pending, the stored layout, and screenshots in three
// languages.
//
// usage: node photos_browser_test.mjs DEV_HOST_PROGRAM SCREENSHOT_DIR
import assert from 'node:assert/strict'
import { copyFileSync, mkdirSync, readFileSync, unlinkSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { invokeFrom, launchChromium, makeHome, openDevPage, openTab, runBrowserTests, scratchRoot, spaceEntry, startHost, statusesFrom, waitFor } from './browser_support.mjs'
import { hasFfmpeg, makePhoto, makeVideo } from './media_files.mjs'
import { pairPhone, uploadFiles } from './phone_client.mjs'

const [devHostProgram, screenshotDir] = process.argv.slice(2)
mkdirSync(screenshotDir, { recursive: true })

const started = { homes: [], hosts: [], browser: undefined }
const photosTab = /^(Photos and videos|照片和视频|照片和影片)$/
// Commands whose failures a test causes, and the update check the host cannot answer.
const failing = ['receiver_library_summary', 'open_filesystem_file', 'reveal_main_window', 'desktop_environment_check']
const watched = ['receiver_library_summary', 'receiver_library_resources', 'receiver_resource_thumbnail', 'receiver_video_preview_source', 'receiver_library_audit', 'receiver_resource_audit']

// The phone's files, made once: 60 photos an hour apart and, with ffmpeg, the clip.
const media = { files: [], codec: '', skipVideo: '' }

function makeMedia(dir, codec) {
  const at = (hours) => new Date(Date.UTC(2026, 4, 1, 8) + hours * 3600_000).toISOString().replace('.000', '')
  for (let index = 0; index < 60; index += 1) {
    const photo = makePhoto(dir, index)
    media.files.push({ resource_id: `photo-${index}`, asset_id: `asset-${index}`, filename: photo.name, media_type: 'photo', mime: photo.mime, captured_at: at(index), content: photo.content })
  }
  if (codec) {
    const clip = makeVideo(dir, codec)
    media.files.push({ resource_id: 'video-1', asset_id: 'asset-video', filename: clip.name, media_type: 'video', mime: clip.mime, captured_at: at(30.5), content: clip.content })
  }
}

// A host whose first space ("Family photos") holds the phone's 61 backups; a
// second, empty space ("Travel") when `second` is set.
async function libraryHost({ second = false } = {}) {
  const home = makeHome()
  started.homes.push(home)
  const folder = join(home.env.HOME, 'Pictures', 'Family')
  const spaces = [{ ...spaceEntry(home.root, 'space-a', 'Family photos'), path: folder }]
  if (second) spaces.push({ ...spaceEntry(home.root, 'space-b', 'Travel'), path: join(home.env.HOME, 'Pictures', 'Travel') })
  for (const space of spaces) mkdirSync(space.path, { recursive: true })
  writeFileSync(home.settingsPath, JSON.stringify({ backup_root: folder, backup_root_confirmed: true, backup_spaces: spaces }, null, 2))
  const host = await startHost(started, devHostProgram, home)
  const { page, context } = await openDevPage(started.browser, host, { failing })
  // The selected first space's receiver is the one that runs.
  const status = await waitFor(async () => (await statusesFrom(page)).find((entry) => entry.receiver_running), 'the receiver running')
  const opened = await invokeFrom(page, 'set_backup_space_pairing_invitation', { spaceId: 'space-a', active: true })
  assert.equal(opened.status, 200, opened.text)
  const phone = await pairPhone(status.receiver_url, JSON.parse(opened.text).pairing_code)
  await uploadFiles(phone, media.files)
  await context.close()
  return { host, folder }
}

// A page on the photos view with its watched calls: { name, payload, status, reply }
// in the order they were made. `failSummaries` fails the summary calls until the
// test clears `summaries.failing`, so that no summary is loaded and the summary
// panel with "More tools" shows; thumbnail replies wait for `hold.gate` when given.
async function openPhotos(host, { failSummaries = false, hold, preference, locale } = {}) {
  const calls = []
  const thumbnails = { inFlight: 0, most: 0 }
  const summaries = { failing: failSummaries }
  const { page, context, problems } = await openDevPage(started.browser, host, {
    failing,
    preference,
    locale,
    beforeLoad: async (page) => {
      await page.addInitScript(() => {
        window.__playing = 0
        document.addEventListener('playing', () => (window.__playing += 1), true)
      })
      for (const name of watched) {
        await page.route(`**/invoke/${name}`, async (route) => {
          const call = { name, payload: route.request().postDataJSON() }
          calls.push(call)
          if (name === 'receiver_library_summary' && summaries.failing) {
            call.status = 422
            return route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify('receiver library summary refused by the test') })
          }
          const thumbnail = name === 'receiver_resource_thumbnail'
          if (thumbnail) thumbnails.most = Math.max(thumbnails.most, ++thumbnails.inFlight)
          try {
            const response = await route.fetch().catch((error) => (/ECONNRESET/.test(String(error?.message)) ? route.fetch() : Promise.reject(error)))
            const body = await response.text()
            call.status = response.status()
            call.reply = JSON.parse(body)
            if (thumbnail && hold) await hold.gate
            if (thumbnail) thumbnails.inFlight -= 1
            await route.fulfill({ response, body })
          } catch (error) {
            // The page or the host went away with the call in flight.
            call.error = String(error?.message ?? error)
            await route.abort().catch(() => {})
          }
        })
      }
    },
  })
  await openTab(page, photosTab, '.photos-view')
  return { page, context, problems, calls, thumbnails, summaries }
}

const text = (locator) => locator.innerText().then((value) => value.replace(/\s+/g, ' ').trim())
const pageLabel = (page) => text(page.locator('.resource-panel__footer > span'))
const matches = (shown, label) => (label instanceof RegExp ? label.test(shown) : shown === label)
// The label shown and every page call answered.
const waitLabel = (page, label, calls) =>
  waitFor(async () => matches(await pageLabel(page).catch(() => ''), label) && (!calls || named(calls, 'receiver_library_resources').every((call) => call.status)), `the page label ${label}`).catch(async (error) => {
    const pages = (calls ?? []).filter((call) => call.name === 'receiver_library_resources').map((call) => [call.payload.offset, call.status, call.error])
    throw new Error(`${error.message}: shown "${await pageLabel(page).catch(() => '')}", page calls ${JSON.stringify(pages)}`)
  })
// A library that fits one page shows no footer: wait for the answered call and its cards or rows instead.
const waitWhole = (page, calls, total) =>
  waitFor(async () => named(calls, 'receiver_library_resources').every((call) => call.status) && lastPage(calls).reply.total === total && (await page.locator('.resource-card, .resource-list__row').count()) === total, `a page of all ${total} items`)
const named = (calls, name) => calls.filter((call) => call.name === name)
const lastPage = (calls) => named(calls, 'receiver_library_resources').at(-1)
const pageIds = (call) => call.reply.resources.map((record) => record.resource_id)
const waitNotice = (page, notice) => page.locator('.notice-line').getByText(notice, { exact: true }).waitFor()
const waitAuditLine = (page, line) => waitFor(async () => (await text(page.locator('.resource-panel__audit'))) === line, `the audit line ${line}`, 30000)

// The card thumbnails on screen that have no JPEG data URL yet; [] once each has one.
const missingThumbnails = (page) =>
  page.evaluate(() => {
    const missing = []
    for (const card of document.querySelectorAll('.resource-card')) {
      const box = card.getBoundingClientRect()
      if (box.bottom <= 0 || box.top >= innerHeight) continue
      const image = card.querySelector('img.resource-thumb__image')
      if (!image?.src.startsWith('data:image/jpeg;base64,')) missing.push(card.querySelector('[data-corvanta-resource-id]').dataset.corvantaResourceId)
    }
    return missing
  })

// Brings every card of the page on screen in turn until each shows its thumbnail.
async function scrollThroughGrid(page) {
  const cards = page.locator('.resource-card')
  for (let index = 0, count = await cards.count(); index < count; index += 1) {
    await cards.nth(index).scrollIntoViewIfNeeded()
    await cards.nth(index).locator('img.resource-thumb__image[src^="data:image/jpeg;base64,"]').waitFor({ timeout: 20000 })
  }
}

// The widest card thumbnail, decoded from its data URL.
const widestThumbnail = (page) =>
  page.evaluate(async () => {
    let widest = 0
    for (const image of document.querySelectorAll('.resource-card img.resource-thumb__image')) {
      const decoded = new Image()
      decoded.src = image.src
      await decoded.decode()
      widest = Math.max(widest, decoded.naturalWidth)
    }
    return widest
  })

// Closes a non-blocking issue card the failed first summary may have left.
async function closeIssueCard(page) {
  const close = page.locator('.issue-dialog--card .issue-dialog__close')
  if (await close.isVisible()) await close.click()
}

let shared

const tests = []
const test = (name, body) => tests.push({ name, body })

test('the grid pages by cursor, the pages hold every item once, and search narrows then asks', async () => {
  const { page, context, problems, calls } = await openPhotos(shared.host)
  await waitLabel(page, '1-25 of 61', calls)
  const first = lastPage(calls)
  assert.deepEqual({ offset: first.payload.offset, cursor: first.payload.cursor, limit: first.payload.limit, sort: first.payload.sort }, { offset: 0, cursor: null, limit: 25, sort: 'date' })
  assert.ok(first.reply.next_cursor, 'the first page has a next cursor')
  assert.equal(await page.locator('.resource-card').count(), 25)

  const next = page.locator('.resource-panel__footer button').nth(1)
  const previous = page.locator('.resource-panel__footer button').nth(0)
  await next.click()
  await waitLabel(page, '26-50 of 61', calls)
  const second = lastPage(calls)
  assert.deepEqual([second.payload.offset, second.payload.cursor], [25, first.reply.next_cursor])
  await next.click()
  await waitLabel(page, '51-61 of 61', calls)
  const third = lastPage(calls)
  assert.deepEqual([third.payload.offset, third.payload.cursor], [50, second.reply.next_cursor])
  assert.equal(await next.isDisabled(), true)
  const seen = [first, second, third].flatMap(pageIds)
  assert.equal(new Set(seen).size, seen.length, 'no item on two pages')
  assert.deepEqual([...seen].sort(), media.files.map((file) => file.resource_id).sort())

  await previous.click()
  await waitLabel(page, '26-50 of 61', calls)
  assert.deepEqual([lastPage(calls).payload.offset, lastPage(calls).payload.cursor], [25, first.reply.next_cursor])
  await previous.click()
  await waitLabel(page, '1-25 of 61', calls)
  assert.deepEqual([lastPage(calls).payload.offset, lastPage(calls).payload.cursor], [0, null])

  // A sort change from page 2 starts over without a cursor.
  await next.click()
  await waitLabel(page, '26-50 of 61', calls)
  await page.locator('.resource-panel__sort select').selectOption('size')
  await waitLabel(page, '1-25 of 61', calls)
  assert.deepEqual([lastPage(calls).payload.sort, lastPage(calls).payload.offset, lastPage(calls).payload.cursor], ['size', 0, null])
  const sizes = lastPage(calls).reply.resources.map((record) => record.size)
  assert.deepEqual(sizes, [...sizes].sort((a, b) => b - a))

  // Typing narrows the page on screen at once; Enter asks from offset 0 with the query.
  const asked = named(calls, 'receiver_library_resources').length
  const target = lastPage(calls).reply.resources[3].filename.replace(/\.\w+$/, '')
  await page.locator('.resource-panel__search input').fill(target)
  await waitFor(async () => (await page.locator('.resource-card').count()) === 1, 'the page narrowed to one card', 2000, 20)
  await page.waitForTimeout(300)
  assert.equal(named(calls, 'receiver_library_resources').length, asked, 'typing asks the receiver nothing')
  await page.locator('.resource-panel__search input').press('Enter')
  await waitWhole(page, calls, 1)
  assert.deepEqual([lastPage(calls).payload.query, lastPage(calls).payload.offset, lastPage(calls).payload.cursor], [target, 0, null])
  assert.deepEqual(problems, [])
  await context.close()
})

test('the search field keeps the keyboard focus while its page loads and takes no edit until it is shown', async () => {
  const { page, context, problems, calls } = await openPhotos(shared.host)
  await waitLabel(page, '1-25 of 61', calls)
  let release
  const gate = new Promise((resolve) => (release = resolve))
  await page.route('**/invoke/receiver_library_resources', async (route) => {
    await gate
    await route.fallback()
  })
  const search = page.locator('.resource-panel__search input')
  await search.fill('IMG')
  const asked = named(calls, 'receiver_library_resources').length
  await search.press('Enter')
  await page.locator('.working-line').waitFor()
  const focused = () => page.evaluate(() => document.activeElement === document.querySelector('.resource-panel__search input'))
  assert.equal(await focused(), true, 'the field keeps the focus after Enter')
  for (const key of ['x', 'Backspace', 'Escape', 'Enter']) await page.keyboard.press(key)
  assert.equal(await search.inputValue(), 'IMG', 'the field takes no edit while working')
  assert.equal(await search.getAttribute('aria-disabled'), 'true')
  release()
  await waitFor(async () => (await search.getAttribute('aria-disabled')) === null && named(calls, 'receiver_library_resources').every((call) => call.status), 'the page shown')
  assert.equal(named(calls, 'receiver_library_resources').length, asked + 1, 'Enter while working asks nothing more')
  assert.equal(await focused(), true)
  await page.keyboard.press('Backspace')
  assert.equal(await search.inputValue(), 'IM')
  assert.deepEqual(problems, [])
  await context.close()
})

test('thumbnails: JPEG data URLs at most 320 px wide, three in flight at most, each id once per page', async () => {
  const { page, context, problems, calls, thumbnails } = await openPhotos(shared.host)
  await waitLabel(page, '1-25 of 61', calls)
  await waitFor(async () => (await missingThumbnails(page)).length === 0, 'the thumbnails on screen', 20000)
  // The rest of the page arrives as the grid scrolls.
  await scrollThroughGrid(page)
  const widest = await widestThumbnail(page)
  assert.ok(widest > 0 && widest <= 320, `widest thumbnail ${widest} px`)

  await page.locator('.resource-panel__footer button').nth(1).click()
  await waitLabel(page, '26-50 of 61', calls)
  await scrollThroughGrid(page)
  const pages = named(calls, 'receiver_library_resources')
  const asked = named(calls, 'receiver_resource_thumbnail').filter((call) => !call.payload.expanded)
  const idsOf = (ids) => asked.map((call) => call.payload.resourceId).filter((id) => ids.includes(id))
  for (const call of pages.slice(0, 2)) {
    const ids = pageIds(call)
    assert.deepEqual([...idsOf(ids)].sort(), [...ids].sort(), 'each id of the page asked for once')
  }
  assert.ok(thumbnails.most <= 3, `${thumbnails.most} thumbnail calls in flight`)
  assert.equal(thumbnails.most, 3, 'the queue keeps three in flight')
  for (const call of asked) assert.equal(call.status, 200, JSON.stringify(call))
  assert.deepEqual(problems, [])
  await context.close()
})

test('the video preview loads without playing, plays by ranges, and the expanded dialog returns the focus', async () => {
  if (media.skipVideo) return console.log(`# skip video checks: ${media.skipVideo}`)
  const ranges = []
  const { page, context, problems, calls } = await openPhotos(shared.host)
  page.on('response', (response) => {
    if (response.url().includes('/asset/')) ranges.push({ url: response.url(), status: response.status(), range: response.headers()['content-range'] })
  })
  await waitLabel(page, '1-25 of 61', calls)
  await page.locator('[data-corvanta-group=kind] [role=radio]').nth(2).click()
  await waitWhole(page, calls, 1)
  assert.equal(lastPage(calls).payload.resourceKind, 'video')
  await page.locator('.resource-card__choose').click()
  const video = page.locator('.resource-rail video')
  await video.waitFor()
  const [source] = named(calls, 'receiver_video_preview_source')
  assert.deepEqual(source.payload, { baseUrl: source.payload.baseUrl, resourceId: 'video-1' })
  assert.ok(source.reply.startsWith(`${shared.host.url}/asset/`), source.reply)
  assert.equal(await video.getAttribute('src'), source.reply)
  assert.equal(await video.getAttribute('preload'), 'metadata')
  await page.waitForTimeout(500)
  assert.deepEqual(await video.evaluate((element) => [element.paused, window.__playing]), [true, 0])

  await page.getByRole('button', { name: 'Play video' }).click()
  await page.waitForFunction(() => window.__playing > 0, undefined, { timeout: 15000 })
  const served = ranges.filter((entry) => entry.url === source.reply)
  assert.ok(served.length > 0, 'the element asked the host for the source')
  for (const entry of served) {
    assert.equal(entry.status, 206, JSON.stringify(entry))
    assert.match(entry.range ?? '', /^bytes \d+-\d+\/\d+$/)
  }

  const expand = page.locator('.resource-rail__expand')
  await expand.focus()
  await expand.press('Enter')
  const dialog = page.getByRole('dialog')
  await dialog.waitFor()
  assert.equal(await page.evaluate(() => document.activeElement?.closest('[role=dialog]') !== null), true)
  await page.keyboard.press('Escape')
  await dialog.waitFor({ state: 'detached' })
  assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('resource-rail__expand')), true)
  assert.deepEqual(problems, [])
  await context.close()
})

test('audits and the scan: a whole library, a row, files found in the folder, and a changed byte', async () => {
  const { host, folder } = await libraryHost()
  // A page whose summaries fail while the start settles, so that the summary panel
  // shows; its "More tools" then opened.
  const openTools = async () => {
    const view = await openPhotos(host, { failSummaries: true })
    await view.page.locator('.media-summary-panel').waitFor()
    await closeIssueCard(view.page)
    await waitLabel(view.page, /^1-25 of \d+$/, view.calls)
    await view.page.waitForTimeout(500)
    await view.page.locator('.media-summary-panel__tools summary').click()
    return view
  }
  // The tool's own reloads of the summary go through.
  const useTool = async (view, name) => {
    view.summaries.failing = false
    await view.page.locator('.media-summary-panel__tools').getByRole('button', { name }).click()
  }
  let view = await openTools()
  await useTool(view, 'Verify entire library')
  await waitAuditLine(view.page, 'Checked 61, passed 61, failed 0.')
  await waitNotice(view.page, 'Library audit completed.')
  const audits = named(view.calls, 'receiver_library_audit')
  assert.deepEqual(audits.map((call) => [call.payload.offset, call.payload.limit, call.payload.cancel]), [[0, 25, false], [25, 25, false], [50, 25, false]])
  assert.equal(audits[0].payload.auditId, null)
  for (const call of audits.slice(1)) assert.equal(call.payload.auditId, audits[0].reply.audit_id)

  // A row's "Audit" in the list.
  await waitLabel(view.page, '1-25 of 61', view.calls)
  await view.page.locator('[data-corvanta-group=view] [role=radio]').first().click()
  const records = lastPage(view.calls).reply.resources
  const rowRecord = records[1]
  const row = view.page.locator(`.resource-list__row[data-corvanta-resource-id="${rowRecord.resource_id}"]`)
  await row.getByRole('button', { name: 'More actions' }).click()
  await view.page.getByRole('menuitem', { name: 'Audit' }).click()
  await waitAuditLine(view.page, `Resource audit verified: Backup resource ${rowRecord.filename.slice(-4)}`)
  await waitNotice(view.page, 'Resource audit completed.')
  const [single] = named(view.calls, 'receiver_resource_audit')
  assert.deepEqual(single.payload, { baseUrl: single.payload.baseUrl, uploadId: rowRecord.upload_id, resourceId: rowRecord.resource_id })
  await waitFor(() => row.getAttribute('data-state-audited'), 'the audited row marked')
  assert.deepEqual(view.problems, [])
  await view.context.close()

  // Two photos copied into the folder, then a scan.
  const scratch = scratchRoot(started)
  const found = [makePhoto(scratch, 60), makePhoto(scratch, 61)]
  for (const photo of found) copyFileSync(photo.path, join(folder, photo.name))
  view = await openTools()
  const scanFrom = view.calls.length
  await useTool(view, 'Scan backup space')
  await waitNotice(view.page, 'Backup space scan continues in the background.')
  const ended = await waitFor(
    () => view.calls.slice(scanFrom).find((call) => call.name === 'receiver_library_summary' && call.reply?.media_discovery?.running === false),
    'a summary after the scan ended',
    30000,
  )
  assert.equal(ended.reply.media_discovery.imported_files, 2, JSON.stringify(ended.reply.media_discovery))
  const search = view.page.locator('.resource-panel__search input')
  await search.fill('IMG_106')
  await search.press('Enter')
  await waitWhole(view.page, view.calls, 2)
  assert.deepEqual(lastPage(view.calls).reply.resources.map((record) => record.filename).sort(), found.map((photo) => photo.name).sort())
  await search.fill('')
  await search.press('Enter')
  await waitLabel(view.page, '1-25 of 63', view.calls)
  // The status now has the import's time, the summary the last phone upload's:
  // the Overview left open reloads the summary once per change, not in a loop.
  await view.page.getByRole('tab', { name: 'Overview' }).click()
  const quietFrom = named(view.calls, 'receiver_library_summary').length
  await view.page.waitForTimeout(10000)
  const reloads = named(view.calls, 'receiver_library_summary').length - quietFrom
  assert.ok(reloads <= 2, `${reloads} summary calls in 10 s`)
  assert.deepEqual(view.problems, [])
  await view.context.close()

  // One byte of one photo changed, its size kept.
  const changed = records.find((record) => record.media_type === 'image/jpeg')
  const bytes = readFileSync(changed.final_path)
  bytes[bytes.length >> 1] ^= 0xff
  writeFileSync(changed.final_path, bytes)
  view = await openTools()
  await useTool(view, 'Verify entire library')
  await waitAuditLine(view.page, 'Checked 63, passed 62, failed 1.')
  await waitNotice(view.page, 'Library audit completed with failures.')
  const issue = view.page.locator('.issue-dialog')
  await issue.getByText('A file failed integrity verification').waitFor()
  // The first failure's error text, redacted, under "Technical details".
  await issue.locator('.issue-dialog__technical summary', { hasText: 'Technical details' }).click()
  const technical = await issue.locator('.issue-dialog__technical code').innerText()
  assert.match(technical, /\S/)
  assert.ok(!technical.includes(folder), `the folder path redacted: ${technical}`)
  const before = named(view.calls, 'receiver_library_audit')
  await issue.getByRole('button', { name: 'Run verification again' }).click()
  await waitFor(() => named(view.calls, 'receiver_library_audit').length >= before.length + 3, 'the audit run again', 30000)
  const again = named(view.calls, 'receiver_library_audit').slice(before.length)
  assert.deepEqual(again.map((call) => [call.payload.offset, call.payload.auditId === null]), [[0, true], [25, false], [50, false]])
  assert.notEqual(again[0].reply.audit_id, before[0].reply.audit_id)
  await waitAuditLine(view.page, 'Checked 63, passed 62, failed 1.')
  await issue.getByText('A file failed integrity verification').waitFor()
  assert.deepEqual(view.problems, [])
  await view.context.close()
})

test('a space switch with thumbnail replies pending stores none of them and closes the dialog', async () => {
  let release
  const hold = { gate: new Promise((resolve) => (release = resolve)) }
  const { page, context, problems, calls } = await openPhotos(shared.host, { hold })
  await waitLabel(page, '1-25 of 61', calls)
  const thumbnailCalls = () => named(calls, 'receiver_resource_thumbnail').filter((call) => !call.payload.expanded)
  await waitFor(() => thumbnailCalls().length === 3, 'three thumbnail calls held')
  const pending = thumbnailCalls().map((call) => call.payload.resourceId)
  await page.locator('.resource-card__expand').first().click()
  await page.getByRole('dialog').waitFor()

  // The modal dialog covers the sidebar; the switch comes as a click on its row all the same.
  await page.locator('.space-row[data-space-id=space-b]').dispatchEvent('click')
  await page.getByRole('dialog').waitFor({ state: 'detached' })
  await page.locator('.space-row[data-space-id=space-a]').click()
  if (!(await page.locator('.photos-view').isVisible())) await openTab(page, photosTab, '.photos-view')
  await waitLabel(page, '1-25 of 61', calls)
  // The held calls still count toward the three: nothing new starts.
  await page.waitForTimeout(500)
  assert.equal(thumbnailCalls().length, 3)
  // Their replies come for the space as it was and are not stored: each held id is asked for again.
  release()
  await waitFor(() => pending.every((id) => thumbnailCalls().filter((call) => call.payload.resourceId === id).length === 2), 'the held ids asked again', 20000)
  await waitFor(async () => (await missingThumbnails(page)).length === 0, 'the thumbnails on screen', 20000)
  assert.deepEqual(problems, [])
  await context.close()
})

test('"List" survives a reload', async () => {
  const { page, context, problems, calls } = await openPhotos(shared.host)
  await waitLabel(page, '1-25 of 61', calls)
  assert.equal(await page.locator('.resource-grid').count(), 1)
  await page.locator('[data-corvanta-group=view] [role=radio]').first().click()
  await page.locator('.resource-list').waitFor()
  assert.equal(await page.evaluate(() => localStorage.getItem('corvanta.mediaViewMode')), 'list')
  await page.reload()
  await page.waitForFunction(() => document.documentElement.dataset.presentationState !== 'starting')
  await openTab(page, photosTab, '.photos-view')
  await page.locator('.resource-list').waitFor()
  assert.equal(await page.locator('[data-corvanta-group=view] [role=radio]').first().getAttribute('aria-checked'), 'true')
  assert.equal(await page.locator('.resource-grid').count(), 0)
  assert.deepEqual(problems, [])
  await context.close()
})

// Texts cut by the layout that carry no tooltip; [] when there are none.
const cutWithoutTooltip = (page, selector) =>
  page.evaluate((scope) => {
    const cut = []
    for (const root of document.querySelectorAll(scope)) {
      for (const element of root.querySelectorAll('*')) {
        if (element.children.length > 0 || element.textContent.trim() === '') continue
        if (element.scrollWidth <= element.clientWidth + 1 || getComputedStyle(element).overflow === 'visible') continue
        const tipped = element.closest('[data-corvanta-overflow-tooltip],[data-corvanta-tooltip],[title]')
        if (!tipped) cut.push(element.textContent.trim())
      }
    }
    return cut
  }, selector)

async function assertShown(page, selector, what) {
  const shown = (await Promise.all((await page.locator(selector).all()).map((element) => element.innerText()))).join('\n')
  assert.ok(!/\{[A-Za-z_]+\}|\(s\)/.test(shown), `${what} shows a placeholder or plural marker`)
  assert.deepEqual(await cutWithoutTooltip(page, selector), [], `${what} cuts text without a tooltip`)
}

test('screenshots of the grid, the list with the rail and the expanded dialog in three languages', async () => {
  for (const [preference, locale] of [['en', 'en-US'], ['zh-Hans', 'zh-CN'], ['zh-Hant', 'zh-TW']]) {
    const { page, context, problems, calls } = await openPhotos(shared.host, { preference, locale })
    await waitLabel(page, /^\D*1-25\D+61\D*$/, calls)
    await waitFor(async () => (await missingThumbnails(page)).length === 0, 'the thumbnails on screen', 20000)
    await page.waitForFunction(() => !document.querySelector('.working-line'))
    await page.screenshot({ path: join(screenshotDir, `photos-grid-${preference}.png`) })
    await assertShown(page, '.photos-view', `${preference} grid`)

    await page.locator('[data-corvanta-group=view] [role=radio]').first().click()
    await page.locator('.resource-list__row').nth(1).click()
    await page.locator('.resource-rail img').waitFor()
    await page.screenshot({ path: join(screenshotDir, `photos-list-${preference}.png`) })
    await assertShown(page, '.photos-view', `${preference} list`)

    await page.locator('.resource-list__preview').nth(1).click()
    const dialog = page.getByRole('dialog')
    await dialog.locator('img').waitFor()
    // The expanded image replaces the small thumbnail once it arrives.
    await waitFor(() => named(calls, 'receiver_resource_thumbnail').some((call) => call.payload.expanded && call.reply), 'the expanded image', 20000)
    await page.waitForTimeout(200)
    await page.screenshot({ path: join(screenshotDir, `photos-dialog-${preference}.png`) })
    await assertShown(page, '.resource-preview', `${preference} dialog`)
    assert.deepEqual(problems, [])
    await context.close()
  }
})

test('a photo whose file was deleted after its backup: the preview box and the missing-resource issue', async () => {
  const { page, context, problems, calls } = await openPhotos(shared.host)
  await waitLabel(page, '1-25 of 61', calls)
  // A photo far below the screen, so that its thumbnail is not asked for before the file goes.
  const gone = lastPage(calls).reply.resources.slice(15).find((record) => record.media_type === 'image/png')
  assert.ok(!named(calls, 'receiver_resource_thumbnail').some((call) => call.payload.resourceId === gone.resource_id))
  unlinkSync(gone.final_path)
  await page.locator('.resource-panel__search input').fill(gone.filename)
  await page.locator('.resource-panel__search input').press('Enter')
  await waitWhole(page, calls, 1)
  const box = page.locator('.resource-rail__unavailable')
  await box.getByText('The original file is not available at its recorded backup location.').waitFor()
  assert.equal(await text(box.locator('p').first()), 'File format · .PNG')
  await box.getByRole('button', { name: 'Open original file' }).click()
  await page.locator('.issue-dialog').getByText('This backup file is missing').waitFor()
  const opened = named(calls, 'receiver_resource_thumbnail').filter((call) => call.payload.resourceId === gone.resource_id)
  assert.equal(opened.length, 1)
  assert.deepEqual(problems, [])
  await context.close()
})

// ffmpeg makes the photos as well as the clip: without it nothing here can run.
if (!hasFfmpeg()) {
  console.log('# skip: ffmpeg is not installed, so there are no photos or video to back up')
  process.exit(0)
}

await runBrowserTests(tests, started, async () => {
  const browserHome = makeHome()
  started.homes.push(browserHome)
  started.browser = await launchChromium(browserHome.env)
  const probe = await started.browser.newPage()
  const h264 = await probe.evaluate(() => document.createElement('video').canPlayType('video/mp4; codecs="avc1.42E01E"'))
  const vp9 = await probe.evaluate(() => document.createElement('video').canPlayType('video/mp4; codecs="vp09.00.10.08"'))
  await probe.close()
  media.codec = h264 ? 'h264' : vp9 ? 'vp9' : ''
  if (!media.codec) media.skipVideo = 'this chromium plays neither H.264 nor VP9 in MP4'
  makeMedia(scratchRoot(started), media.codec)
  shared = await libraryHost({ second: true })
})
