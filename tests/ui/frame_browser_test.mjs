// The interface frame in headless chromium against the development host: the start
// sequence, languages, the title bar, the width rules, keyboard use, the system
// preferences and the settings module loaded on first use. Screenshots of the
// frame go to SCREENSHOT_DIR.
//
// usage: node frame_browser_test.mjs DEV_HOST_PROGRAM SCREENSHOT_DIR
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import assert from 'node:assert/strict'
import { launchChromium, makeHome, openDevPage, runBrowserTests, startHost } from './browser_support.mjs'
import { pairedStatus } from './status_fixture.mjs'

const [devHostProgram, screenshotDir] = process.argv.slice(2)
mkdirSync(screenshotDir, { recursive: true })

// Commands the start sequence calls that may fail here (no body yet: 404; the
// receiver start of a space whose folder the test never made: 422); the frame
// carries on.
// The statuses of these tests are the fixture's: no receiver answers the Desktop session.
const absentCommands = ['backup_space_local_statuses', 'ensure_backup_space_receiver', 'authorize_backup_space_desktop']

const space = (id, name, path) => ({ id, name, path, created_at: '2026-01-01T00:00:00Z', updated_at: '2026-01-01T00:00:00Z' })

const texts = {
  en: { spaces: 'Backup Spaces', settings: 'Settings', overview: 'Overview', failure: 'Desktop settings unavailable' },
  'zh-Hans': { spaces: '备份空间', settings: '设置', overview: '概览', failure: '桌面设置不可用' },
  'zh-Hant': { spaces: '備份空間', settings: '設定', overview: '總覽', failure: '無法使用桌面設定' },
}

// What the tests start, released at the end.
const started = { homes: [], hosts: [], browser: undefined }

async function serve(settings) {
  const home = makeHome(settings)
  started.homes.push(home)
  return { ...home, host: await startHost(started, devHostProgram, home, []) }
}

// A page of a fresh browser context logged in to the host; `statuses` answers the
// status command in the page's place.
async function openFrame(host, { locale, viewport, preference, statuses, reducedMotion, forcedColors, failing = [] } = {}) {
  const absent = statuses ? absentCommands.filter((name) => name !== 'backup_space_local_statuses') : absentCommands
  const requests = []
  const { page, context, problems } = await openDevPage(started.browser, host, {
    locale,
    viewport,
    preference,
    contextOptions: { reducedMotion, forcedColors },
    failing: [...absent, ...failing],
    presented: false,
    beforeLoad: async (page) => {
      if (statuses) {
        await page.route('**/invoke/backup_space_local_statuses', (route) =>
          route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(statuses) }),
        )
      }
      page.on('request', (request) => {
        const entry = { path: new URL(request.url()).pathname, at: Date.now() }
        requests.push(entry)
        request.response().then(() => (entry.answeredAt = Date.now()), () => {})
      })
    },
  })
  return { page, context, problems, requests }
}

// How the sidebar search shows its placeholder: "whole", "ellipsis" when it is
// too wide and ends in one, "cut" when it is cut without; "" without a field.
const placeholderShown = (page) =>
  page.evaluate(() => {
    const input = document.querySelector('.space-sidebar__search input')
    if (!input) return ''
    const style = getComputedStyle(input, '::placeholder')
    const context = document.createElement('canvas').getContext('2d')
    context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`
    if (context.measureText(input.placeholder).width <= input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)) return 'whole'
    return getComputedStyle(input).textOverflow === 'ellipsis' ? 'ellipsis' : 'cut'
  })

const presented = (page) =>
  page.waitForFunction(() => !['starting', undefined].includes(document.documentElement.dataset.presentationState))

async function windowOperations(host) {
  const response = await fetch(`${host.url}/__dev/window-operations`, { headers: { Authorization: `Bearer ${host.token}` } })
  return response.json()
}

const tests = []
const test = (name, body) => tests.push({ name, body })

test('start with two spaces', async () => {
  const { host } = await serve({
    backup_spaces: [space('space-a', 'Family photos', '/nonexistent/a'), space('space-b', 'Work', '/nonexistent/b')],
    start_receiver_on_open: true,
  })
  const { page, context, problems, requests } = await openFrame(host)
  await presented(page)
  assert.equal((await page.locator('.desktop-titlebar__title').innerText()).replace(/\s+/g, ' '), 'Corvanta · Family photos')
  const spaces = page.getByRole('region', { name: 'Backup space list' }).locator('.space-row__name')
  await spaces.nth(1).waitFor()
  assert.deepEqual(await spaces.allInnerTexts(), ['Family photos', 'Work'])
  await page.getByRole('button', { name: 'Settings' }).waitFor()
  // No status yet: no tabs.
  assert.equal(await page.getByRole('tablist').count(), 0)
  await page.waitForTimeout(300)
  const ensured = requests.filter((request) => request.path === '/invoke/ensure_backup_space_receiver')
  assert.ok(ensured.length >= 1, 'the first space\'s receiver is started')
  assert.ok(requests.some((request) => request.path === '/invoke/backup_space_local_statuses'))
  assert.deepEqual(problems, [])
  await context.close()
})

test('a paired space offers every view; an unpaired one none', async () => {
  const { host } = await serve({ backup_spaces: [space('space-a', 'Family', '/nonexistent/a'), space('space-b', 'Empty', '/nonexistent/b')] })
  const { page, context, problems } = await openFrame(host, { statuses: [pairedStatus('space-a', 'Family', '/nonexistent/a')] })
  const tabs = page.getByRole('tablist', { name: 'Current backup space views' }).getByRole('tab')
  await tabs.first().waitFor()
  assert.deepEqual(await tabs.allInnerTexts(), ['Overview', 'Progress', 'Photos and videos', 'Free Space', 'Logs'])
  await page.locator('.space-row', { hasText: 'Empty' }).click()
  await page.waitForFunction(() => document.querySelector('[role=tablist]') === null)
  assert.deepEqual(problems, [])
  await context.close()
})

test('unreadable settings: seven attempts, the failure screen, then Retry', async () => {
  const broken = '{ "backup_spaces": [ '
  const { host, settingsPath } = await serve(broken)
  const { page, context, problems, requests } = await openFrame(host, { failing: ['desktop_settings'] })
  const alert = page.getByRole('alert')
  await alert.waitFor({ timeout: 10000 })
  const attempts = requests.filter((request) => request.path === '/invoke/desktop_settings')
  assert.equal(attempts.length, 7)
  // Each wait runs from the previous answer to the next request: never shorter
  // than its step, and later only by what a loaded machine adds.
  const waits = attempts.slice(1).map((attempt, i) => attempt.at - (attempts[i]?.answeredAt ?? 0))
  ;[80, 140, 240, 400, 650, 1000].forEach((expected, i) => {
    const wait = waits[i] ?? 0
    assert.ok(wait > expected - 40 && wait < expected + 400, `wait ${i + 1} was ${wait} ms, not ${expected}`)
  })
  assert.match(await alert.innerText(), /Desktop settings unavailable/)
  assert.match(await alert.innerText(), /Your backup-space configuration was not replaced\./)
  const detail = await page.locator('.startup-failure__code code').innerText()
  assert.match(detail, /^unable to (read|parse) desktop settings: /)
  assert.doesNotMatch(detail, /\/home\/|\/tmp\//)
  assert.equal(readFileSync(settingsPath, 'utf8'), broken)
  await page.screenshot({ path: join(screenshotDir, 'failure-en-1440x900.png') })

  writeFileSync(settingsPath, JSON.stringify({ backup_spaces: [space('space-a', 'Family', '/nonexistent/a')], start_receiver_on_open: true }))
  const before = requests.length
  await page.getByRole('button', { name: 'Retry' }).click()
  await page.getByRole('heading', { name: 'Overview' }).waitFor()
  await page.waitForTimeout(300)
  const after = requests.slice(before).map((request) => request.path)
  assert.equal(after.filter((path) => path === '/invoke/desktop_settings').length, 1)
  assert.ok(after.includes('/invoke/ensure_backup_space_receiver'))
  assert.deepEqual(problems, [])
  await context.close()
})

test('languages from the locale and from the stored preference', async () => {
  const { host } = await serve({ backup_spaces: [] })
  const cases = [
    { locale: 'zh-TW', lang: 'zh-Hant' },
    { locale: 'zh-SG', lang: 'zh-Hans' },
    { locale: 'en-GB', lang: 'en' },
    { locale: 'en-GB', preference: 'zh-Hant', lang: 'zh-Hant' },
    { locale: 'zh-TW', preference: 'zh-Hans', lang: 'zh-Hans' },
    { locale: 'zh-TW', preference: 'en', lang: 'en' },
    // A stored "fr" means "system".
    { locale: 'en-GB', preference: 'fr', lang: 'en' },
  ]
  for (const { locale, preference, lang } of cases) {
    const { page, context, problems } = await openFrame(host, { locale, preference })
    await presented(page)
    assert.equal(await page.evaluate(() => document.documentElement.lang), lang, `${locale} ${preference}`)
    assert.equal(await page.locator('.space-toolbar__heading').innerText(), texts[lang].spaces)
    assert.equal(await page.locator('.space-sidebar__settings').innerText(), texts[lang].settings)
    assert.deepEqual(problems, [])
    await context.close()
  }
})

test('title bar window operations', async () => {
  const { host } = await serve({ backup_spaces: [] })
  const { page, context, problems } = await openFrame(host)
  await presented(page)
  const bar = page.locator('.desktop-titlebar')
  await bar.getByRole('button', { name: 'Minimize' }).click()
  await bar.getByRole('button', { name: 'Maximize or restore' }).click()
  await bar.getByRole('button', { name: 'Close' }).click()
  await page.waitForTimeout(200)
  assert.deepEqual(await windowOperations(host), ['minimize', 'toggle-maximize', 'close'])
  await page.locator('.desktop-titlebar__title').dblclick()
  await page.waitForTimeout(200)
  const afterDouble = (await windowOperations(host)).slice(3)
  assert.equal(afterDouble.filter((operation) => operation === 'toggle-maximize').length, 1)
  assert.ok(afterDouble.every((operation) => ['start-dragging', 'toggle-maximize'].includes(operation)))
  const count = (await windowOperations(host)).length
  const minimize = bar.getByRole('button', { name: 'Minimize' })
  const box = await minimize.boundingBox()
  await page.mouse.move(box.x + 5, box.y + 5)
  await page.mouse.down()
  await page.mouse.move(box.x + 40, box.y + 20)
  await page.mouse.up()
  await page.waitForTimeout(200)
  assert.ok(!(await windowOperations(host)).slice(count).includes('start-dragging'))
  assert.deepEqual(problems, [])
  await context.close()
})

test('screenshots and width rules', async () => {
  const empty = await serve({ backup_spaces: [] })
  const paired = await serve({ backup_spaces: [space('space-a', 'Family photos', '/nonexistent/Pictures/Family')] })
  const broken = await serve('not json')
  const statuses = [pairedStatus('space-a', 'Family photos', '/nonexistent/Pictures/Family')]
  for (const [locale, lang] of [['en-US', 'en'], ['zh-CN', 'zh-Hans'], ['zh-TW', 'zh-Hant']]) {
    for (const viewport of [{ width: 860, height: 620 }, { width: 1440, height: 900 }]) {
      const size = `${viewport.width}x${viewport.height}`
      for (const [name, host, options] of [['no-space', empty.host, {}], ['paired-space', paired.host, { statuses }]]) {
        const { page, context, problems } = await openFrame(host, { locale, viewport, ...options })
        await presented(page)
        if (name === 'paired-space') await page.getByRole('tab').first().waitFor()
        await page.screenshot({ path: join(screenshotDir, `${name}-${lang}-${size}.png`) })
        if (viewport.width === 860) {
          const overflow = await page.evaluate(() => {
            const cut = [...document.querySelectorAll('.space-toolbar__tab span, .space-sidebar__settings span, .space-sidebar__download span')].filter(
              (element) => element.scrollWidth > element.clientWidth,
            )
            return { scroll: document.documentElement.scrollWidth > document.documentElement.clientWidth, cut: cut.map((e) => e.textContent) }
          })
          assert.deepEqual(overflow, { scroll: false, cut: [] }, `${name} ${lang}`)
          assert.notEqual(await placeholderShown(page), 'cut', `the search placeholder ${name} ${lang}`)
        }
        assert.deepEqual(problems, [])
        await context.close()
      }
      const { page, context, problems } = await openFrame(broken.host, { locale, viewport, failing: ['desktop_settings'] })
      await page.getByRole('alert').waitFor({ timeout: 10000 })
      assert.equal(await page.getByRole('heading').first().innerText(), texts[lang].failure)
      await page.screenshot({ path: join(screenshotDir, `failure-${lang}-${size}.png`) })
      assert.deepEqual(problems, [])
      await context.close()
    }
  }

  // The paired status in place of the host's own, whose folder the test never made
  // (that would open the unavailable-folder issue over the frame).
  const { page, context, problems } = await openFrame(paired.host, { viewport: { width: 900, height: 700 }, statuses })
  await presented(page)
  const sidebarWidth = () => page.locator('.desktop-shell__sidebar').evaluate((element) => element.getBoundingClientRect().width)
  assert.equal(await sidebarWidth(), 212)
  assert.notEqual(await placeholderShown(page), 'cut')
  await page.setViewportSize({ width: 1000, height: 700 })
  assert.equal(await sidebarWidth(), 260)
  assert.equal(await placeholderShown(page), 'whole')
  await page.setViewportSize({ width: 740, height: 700 })
  await page.getByRole('button', { name: 'Settings' }).click()
  await page.waitForFunction(() => document.documentElement.dataset.activeView === 'settings')
  assert.equal(await page.locator('.desktop-shell__sidebar').isVisible(), false)
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= 740), true)
  assert.deepEqual(problems, [])
  await context.close()
})

test('keyboard: tab order, tabs, focus outline', async () => {
  const { host } = await serve({ backup_spaces: [space('space-a', 'Family', '/nonexistent/a'), space('space-b', 'Work', '/nonexistent/b')] })
  // The logs view's checks fail for a folder the test never made.
  const { page, context, problems } = await openFrame(host, {
    statuses: [pairedStatus('space-a', 'Family', '/nonexistent/a')],
    failing: ['desktop_environment_check', 'backup_space_recent_logs'],
  })
  await page.getByRole('tab').first().waitFor()
  const order = []
  for (let i = 0; i < 19; i += 1) {
    await page.keyboard.press('Tab')
    order.push(await page.evaluate(() => document.activeElement?.getAttribute('aria-label') || document.activeElement?.innerText.split('\n')[0]))
  }
  assert.deepEqual(order, [
    'Minimize', 'Maximize or restore', 'Close', 'Get the iPhone and iPad app', 'Search backup spaces', 'Ctrl K', 'Add backup space',
    '01', 'View full details for Family', '02', 'View full details for Work', 'Settings', 'Refresh current backup space status',
    'Open backup folder。Open the current backup space folder in the file manager. It contains the backed-up photos and videos.',
    'Overview', 'Progress', 'Photos and videos', 'Free Space', 'Logs',
  ])
  const outline = () => page.evaluate(() => {
    const style = getComputedStyle(document.activeElement)
    return style.outlineStyle === 'none' ? 'none' : `${style.outlineStyle} ${style.outlineWidth} ${style.outlineOffset}`
  })
  assert.equal(await outline(), 'solid 3px 2px')

  // Enter and Space on a tab switch the view, scroll the content to its top and keep the focus.
  await page.locator('.desktop-shell__content').evaluate((element) => {
    const filler = document.createElement('div')
    filler.className = 'test-filler'
    element.append(filler)
    filler.style.height = '3000px'
    element.scrollTop = 500
  })
  const progress = page.getByRole('tab', { name: 'Progress' })
  await progress.focus()
  await page.keyboard.press('Enter')
  await page.waitForFunction(() => document.documentElement.dataset.activeView === 'progress')
  await page.waitForFunction(() => document.querySelector('.desktop-shell__content').scrollTop === 0)
  assert.equal(await progress.evaluate((element) => element === document.activeElement), true)
  await page.keyboard.press('Shift+Tab')
  await page.keyboard.press(' ')
  await page.waitForFunction(() => document.documentElement.dataset.activeView === 'overview')

  // A mouse click shows no outline.
  await page.getByRole('tab', { name: 'Logs' }).click()
  assert.equal(await outline(), 'none')
  assert.deepEqual(problems, [])
  await context.close()
})

test('reduced motion and forced colours', async () => {
  const { host } = await serve({ backup_spaces: [] })
  for (const [options, check] of [
    [{ reducedMotion: 'reduce' }, async (page) => assert.equal(await spinnerAnimation(page), 'none')],
    [{ reducedMotion: 'no-preference' }, async (page) => assert.equal(await spinnerAnimation(page), 'cv-spin')],
    [{ forcedColors: 'active' }, async (page) => assert.deepEqual(await panelShadows(page), ['none', 'none'])],
  ]) {
    const { page, context, problems } = await openFrame(host, options)
    await presented(page)
    await check(page)
    assert.deepEqual(problems, [])
    await context.close()
  }
  async function spinnerAnimation(page) {
    return page.evaluate(() => {
      const spinner = document.createElement('span')
      spinner.className = 'cv-spinner'
      document.body.append(spinner)
      return getComputedStyle(spinner).animationName
    })
  }
  async function panelShadows(page) {
    return page.evaluate(() =>
      ['.desktop-shell__sidebar', '.desktop-shell__workspace'].map((selector) => getComputedStyle(document.querySelector(selector)).boxShadow),
    )
  }
})

test('the settings module loads on first use, and again after an aborted load', async () => {
  const { host } = await serve({ backup_spaces: [space('space-a', 'Family', '/nonexistent/a')] })
  const statuses = [pairedStatus('space-a', 'Family', '/nonexistent/a')]
  const { page, context, problems, requests } = await openFrame(host, { statuses })
  await presented(page)
  await page.waitForTimeout(300)
  const settingsScript = () => requests.filter((request) => /\/assets\/DesktopSettingsPanel-[\w-]+\.js$/.test(request.path)).length
  assert.equal(settingsScript(), 0)
  await page.route(/DesktopSettingsPanel-[\w-]+\.js/, (route) => route.abort())
  // The aborted fetch is the one expected console error.
  problems.length = 0
  await page.getByRole('button', { name: 'Settings' }).click()
  await page.waitForTimeout(400)
  assert.equal(settingsScript(), 1)
  assert.equal(await page.evaluate(() => document.documentElement.dataset.activeView), 'overview')
  await page.getByRole('heading', { name: 'Overview' }).waitFor()
  const unexpected = problems.filter((problem) => !/DesktopSettingsPanel|ERR_FAILED/.test(problem))
  assert.deepEqual(unexpected, [])
  problems.length = 0
  await page.unroute(/DesktopSettingsPanel-[\w-]+\.js/)
  await page.getByRole('button', { name: 'Settings' }).click()
  await page.waitForFunction(() => document.documentElement.dataset.activeView === 'settings')
  assert.equal(settingsScript(), 2)
  assert.deepEqual(problems, [])
  await context.close()
})

await runBrowserTests(tests, started, async () => {
  const browserHome = makeHome()
  started.homes.push(browserHome)
  started.browser = await launchChromium(browserHome.env)
})
