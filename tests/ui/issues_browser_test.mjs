// Issues in headless chromium against the development host: the blocking and the
// non-blocking dialog, their focus and queue, the five-minute dismissal on the
// page's own clock, the global tooltip, and screenshots in each language.
//
// usage: node issues_browser_test.mjs DEV_HOST_PROGRAM SCREENSHOT_DIR
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import assert from 'node:assert/strict'
import { launchChromium, makeHome, openDevPage, runBrowserTests, startHost } from './browser_support.mjs'
import { pairedStatus } from './status_fixture.mjs'

const [devHostProgram, screenshotDir] = process.argv.slice(2)
mkdirSync(screenshotDir, { recursive: true })

// Commands that fail here: the window's reveal has no body in the dev host (404),
// and the receiver start refuses the missing folder (422); that refusal is what
// the non-blocking card shows.
const absentCommands = ['ensure_backup_space_receiver']
const refusal = 'The backup folder is unavailable. Connect the original drive or choose another folder.'

const space = { id: 'space-a', name: 'Family photos', path: '/nonexistent/Pictures/Family', created_at: '2026-01-01T00:00:00Z', updated_at: '2026-01-01T00:00:00Z' }
// The space's folder was removed before the load.
const missingStatus = { ...pairedStatus(space.id, space.name, space.path), path_exists: false, path_is_directory: false, receiver_running: false, receiver_port: null }

// What the tests start, released at the end.
const started = { homes: [], hosts: [], browser: undefined }

const openPage = (host, { locale, viewport, clock = false } = {}) =>
  openDevPage(started.browser, host, {
    locale,
    viewport,
    clock,
    failing: absentCommands,
    presented: false,
    beforeLoad: (page) =>
      page.route('**/invoke/backup_space_local_statuses', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify([missingStatus]) })),
  })

const focusedName = (page) =>
  page.evaluate(() => document.activeElement?.getAttribute('aria-label') || document.activeElement?.textContent?.trim())

const tests = []
const test = (name, body) => tests.push({ name, body })

let host
test('a missing folder: blocking dialog, focus, the queued card, five minutes away', async () => {
  const { page, context, problems } = await openPage(host, { clock: true })
  const modal = page.getByRole('alertdialog')
  await modal.waitFor()
  assert.match(await modal.innerText(), /The backup folder is missing or was renamed/)
  assert.match(await modal.innerText(), /Folder state\s+Not found/)
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Close')
  const seen = new Set()
  for (let i = 0; i < 8; i += 1) {
    await page.keyboard.press('Tab')
    seen.add(await page.evaluate(() => Boolean(document.activeElement?.closest('[role=alertdialog]'))))
  }
  assert.deepEqual([...seen], [true])
  const opener = await page.evaluate(() => document.activeElement?.tagName)
  void opener
  await page.keyboard.press('Escape')
  await modal.waitFor({ state: 'detached' })

  const card = page.locator('.issue-dialog--card')
  await card.waitFor()
  assert.match(await card.innerText(), /The local receiver could not start/)
  await card.locator('summary').click()
  assert.equal(await card.locator('.issue-dialog__technical code').innerText(), refusal)
  const box = await card.boundingBox()
  assert.ok(box.width <= 440, `card is ${box.width} px wide`)
  assert.ok(box.x + box.width > 1440 - 40 && box.y + box.height > 900 - 40, 'card at the bottom right')
  // The window stays usable.
  await page.locator('.desktop-titlebar').getByRole('button', { name: 'Minimize' }).click()
  await page.getByRole('tab', { name: 'Progress' }).click()
  await page.waitForFunction(() => document.documentElement.dataset.activeView === 'progress')

  await page.clock.fastForward('04:00')
  await page.clock.runFor(20000)
  assert.equal(await page.getByRole('alertdialog').count(), 0)
  await page.clock.fastForward('02:00')
  await page.clock.runFor(20000)
  await page.getByRole('alertdialog').waitFor()
  assert.deepEqual(problems, [])
  await context.close()
})

test('tooltips', async () => {
  const { page, context, problems } = await openPage(host)
  const shownTip = page.locator('#corvanta-global-tooltip.cv-tooltip--shown')
  const modal = page.getByRole('alertdialog')
  await modal.waitFor()
  // The dialog's own focus on Close shows no tooltip; the keyboard's does.
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Close')
  await page.waitForTimeout(300)
  assert.equal(await shownTip.count(), 0, 'no tooltip for the focus the dialog gave')
  // No title-bar tooltip while a modal issue is open.
  await page.locator('.desktop-titlebar__button--close').hover({ force: true })
  await page.waitForTimeout(300)
  assert.equal(await page.locator('.desktop-titlebar__button--close').getAttribute('aria-describedby'), null)
  assert.equal(await shownTip.count(), 0)
  await page.keyboard.press('Tab')
  await page.keyboard.press('Shift+Tab')
  await shownTip.waitFor({ timeout: 500 })
  assert.equal(await page.locator('#corvanta-global-tooltip').innerText(), 'Close')
  // Enter on Close takes the dialog and its button away: the tooltip goes with them.
  await page.keyboard.press('Enter')
  await modal.waitFor({ state: 'detached' })
  await shownTip.waitFor({ state: 'detached', timeout: 200 })
  await page.locator('.issue-dialog--card').waitFor()
  await page.locator('.issue-dialog--card .issue-dialog__close').click()

  const close = page.locator('.desktop-titlebar__button--close')
  await page.mouse.move(10, 300)
  await close.hover()
  const hoveredAt = Date.now()
  await page.locator('#corvanta-global-tooltip.cv-tooltip--shown').waitFor()
  const shownAfter = Date.now() - hoveredAt
  assert.ok(shownAfter >= 100, `shown after ${shownAfter} ms`)
  assert.equal(await page.locator('#corvanta-global-tooltip').innerText(), 'Close')
  const tip = await page.locator('#corvanta-global-tooltip').boundingBox()
  const button = await close.boundingBox()
  assert.ok(tip.y >= button.y + button.height, 'below the button')
  assert.ok(tip.x + tip.width <= 1440 - 12, 'inside the right edge')
  assert.equal(await close.getAttribute('aria-describedby'), 'corvanta-global-tooltip')
  await page.mouse.move(10, 300)
  await page.locator('#corvanta-global-tooltip.cv-tooltip--shown').waitFor({ state: 'detached' })
  assert.equal(await close.getAttribute('aria-describedby'), null)

  await page.getByRole('button', { name: 'Maximize or restore' }).focus()
  await page.keyboard.press('Shift+Tab')
  await page.keyboard.press('Tab')
  await page.locator('#corvanta-global-tooltip.cv-tooltip--shown').waitFor({ timeout: 500 })
  await page.keyboard.press('Escape')
  await page.locator('#corvanta-global-tooltip.cv-tooltip--shown').waitFor({ state: 'detached' })
  assert.deepEqual(problems, [])
  await context.close()
})

test('screenshots of both issue forms', async () => {
  for (const [locale, lang] of [['en-US', 'en'], ['zh-CN', 'zh-Hans'], ['zh-TW', 'zh-Hant']]) {
    for (const viewport of [{ width: 860, height: 620 }, { width: 1440, height: 900 }]) {
      const size = `${viewport.width}x${viewport.height}`
      const { page, context, problems } = await openPage(host, { locale, viewport })
      await page.getByRole('alertdialog').waitFor()
      await page.screenshot({ path: join(screenshotDir, `issue-blocking-${lang}-${size}.png`) })
      await page.keyboard.press('Escape')
      await page.locator('.issue-dialog--card').waitFor()
      await page.screenshot({ path: join(screenshotDir, `issue-card-${lang}-${size}.png`) })
      assert.deepEqual(problems, [])
      await context.close()
    }
  }
})

await runBrowserTests(tests, started, async () => {
  const home = makeHome({ backup_spaces: [space], start_receiver_on_open: true })
  started.homes.push(home)
  host = await startHost(started, devHostProgram, home, [])
  const browserHome = makeHome()
  started.homes.push(browserHome)
  started.browser = await launchChromium(browserHome.env)
})
