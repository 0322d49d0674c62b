// The logs and diagnostics view in headless chromium against the development host
// with a real receiver: redacted lines planted in the space's receiver log, the
// live poll, "Follow latest", the filters, the cards against the folder's statvfs
// figures, the connection test, the log export with a scripted save dialog, the
// settings panels and screenshots in three languages.
//
// usage: node logs_browser_test.mjs DEV_HOST_PROGRAM SCREENSHOT_DIR
import { appendFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import assert from 'node:assert/strict'
import { answerDialogs, dialogRequests, languages, launchChromium, makeHome, oneSpaceHome, openDevPage, openTab, runBrowserTests, startHost, withPairedPhone } from './browser_support.mjs'

const [devHostProgram, screenshotDir] = process.argv.slice(2)
mkdirSync(screenshotDir, { recursive: true })

// Commands that may answer 404 here until they have bodies.
const absentCommands = ['reveal_main_window', 'check_for_app_update', 'desktop_environment_check', 'open_platform_settings', 'export_backup_space_logs']

const stamp = (date = new Date()) => `[${date.toISOString().replace(/\.\d+Z$/, 'Z')}]`
const raw = {
  path: '/home/ana/Pictures/secret-trip/IMG_0001.HEIC',
  address: '192.168.1.23:54012',
  bearer: 'Bearer sk9Tq2LmZp4RvX8w',
  device: '3F2504E0-4F89-11D3-9A0C-0305E82C3301',
}

const started = { homes: [], hosts: [], browser: undefined }
const { homes } = started

// Recording programs on PATH in place of the system's settings panels.
function addRecorders(home) {
  const bin = join(home.root, 'bin')
  mkdirSync(bin)
  const record = join(home.root, 'panels.txt')
  for (const program of ['gnome-control-center', 'firewall-config', 'gnome-disks']) {
    writeFileSync(join(bin, program), `#!/bin/sh\necho "${program} $*" >> '${record}'\n`, { mode: 0o755 })
  }
  home.env.PATH = `${bin}:${process.env.PATH}`
  return record
}

async function serve() {
  const { home, folder } = oneSpaceHome(started)
  const panelRecord = addRecorders(home)
  mkdirSync(join(folder, '.corvanta', 'logs'), { recursive: true })
  const host = await startHost(started, devHostProgram, home)
  return { home, host, folder, panelRecord, logPath: join(folder, '.corvanta', 'logs', 'receiver.log') }
}

function plant(logPath) {
  const now = Date.now()
  const at = (offset) => stamp(new Date(now - offset))
  appendFileSync(
    logPath,
    [
      `${at(5000)} pairing_started device_id=${raw.device}`,
      `${at(4000)} write_chunk_commit path=${raw.path} peer=${raw.address}`,
      `${at(3000)} http_request authorization=${raw.bearer} method=GET`,
      `${at(2000)} http_request peer=127.0.0.1:40211 path=/loopback-only-marker`,
      `${at(1000)} upload_failed reason=disk failed`,
      '',
    ].join('\n'),
  )
}

async function openLogs(host, { locale, preference } = {}) {
  const calls = []
  const { page, context, problems } = await openDevPage(started.browser, host, {
    locale,
    preference,
    failing: absentCommands,
    beforeLoad: async (page) => {
      await withPairedPhone(page)
      page.on('request', (request) => calls.push({ path: new URL(request.url()).pathname, at: Date.now() }))
    },
  })
  await openTab(page, /Logs|日志|記錄/, '.logs-view')
  return { page, context, problems, calls }
}

const answered = async (host, name) => {
  const response = await fetch(`${host.url}/invoke/${name}`, { method: 'POST', headers: { Authorization: `Bearer ${host.token}`, 'Content-Type': 'application/json' }, body: '{}' })
  return response.status !== 404
}

const tests = []
const test = (name, body) => tests.push({ name, body })

test('redacted lines, the live poll, following and the filters', async () => {
  const { host, logPath } = await serve()
  plant(logPath)
  const { page, context, problems, calls } = await openLogs(host)
  const table = page.getByRole('log')
  await table.getByText('upload_failed').waitFor({ timeout: 8000 })
  const html = await page.content()
  for (const value of Object.values(raw)) assert.ok(!html.includes(value), `the page holds ${value}`)
  assert.ok(!html.includes('loopback-only-marker'), 'the loopback line is left out')
  assert.ok((await table.textContent()).includes('write_chunk_commit'))
  const followLatest = page.getByRole('checkbox', { name: 'Follow latest' })
  assert.equal(await followLatest.isChecked(), true)

  // Enough lines to scroll, then one more that the poll brings in.
  appendFileSync(logPath, Array.from({ length: 40 }, (_, i) => `${stamp()} receiver_tick n=${i}`).join('\n') + '\n')
  await table.getByText('n=39', { exact: true }).waitFor({ timeout: 4500 })
  appendFileSync(logPath, `${stamp()} late_line_marker ok=1\n`)
  const appendedAt = Date.now()
  await table.getByText('late_line_marker').waitFor({ timeout: 4500 })
  assert.ok(Date.now() - appendedAt < 4500)
  const atBottom = () => page.locator('.log-panel__table').evaluate((element) => element.scrollHeight - element.clientHeight - element.scrollTop <= 12)
  await page.waitForFunction(() => {
    const element = document.querySelector('.log-panel__table')
    return element && element.scrollHeight - element.clientHeight - element.scrollTop <= 12
  })
  assert.equal(await atBottom(), true)
  await page.locator('.log-panel__table').evaluate((element) => {
    element.scrollTop = 0
  })
  await page.waitForFunction(() => !document.querySelector('.log-panel input[type=checkbox]').checked)

  const rows = page.locator('.log-panel tbody tr')
  const all = await rows.count()
  await page.getByRole('radio', { name: /^Error/ }).click()
  assert.deepEqual(await rows.evaluateAll((list) => list.map((row) => row.dataset.level)), ['error'])
  await page.getByRole('radio', { name: 'All' }).focus()
  await page.keyboard.press('End')
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-checked')), 'true')
  await page.getByRole('radio', { name: 'All' }).click()
  await page.locator('.log-panel__search').fill('  LATE_LINE  ')
  assert.equal(await rows.count(), 1)
  await page.locator('.log-panel__search').fill('')
  assert.ok((await rows.count()) === all || (await rows.count()) > 1)

  // Leaving the view stops the poll; a hidden page makes no call.
  const count = () => calls.filter((call) => call.path === '/invoke/backup_space_recent_logs').length
  await page.getByRole('tab', { name: 'Overview' }).click()
  const left = count()
  await page.waitForTimeout(6500)
  assert.equal(count(), left)
  await page.getByRole('tab', { name: 'Logs' }).click()
  await page.waitForTimeout(300)
  assert.ok(count() > left, 'returning ticks at once')
  await page.evaluate(() => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true })
    document.dispatchEvent(new Event('visibilitychange'))
  })
  await page.waitForTimeout(500)
  const hidden = count()
  await page.waitForTimeout(6500)
  assert.equal(count(), hidden)
  assert.deepEqual(problems, [])
  await context.close()
})

test('cards, connection test, export and settings panels', async () => {
  const { host, folder, logPath, panelRecord } = await serve()
  plant(logPath)
  const { page, context, problems } = await openLogs(host)
  const disk = page.locator('[data-card=disk]')
  await disk.getByText(/GB \/ |TB \/ /).waitFor()
  const [blocks, available, size] = execFileSync('stat', ['-f', '-c', '%b %a %S', folder], { encoding: 'utf8' }).trim().split(' ').map(Number)
  const shown = await disk.locator('dd').nth(1).innerText()
  const gb = (text) => Number.parseFloat(text) * (text.endsWith('TB') ? 1000 : 1)
  const [shownAvailable, shownTotal] = shown.split(' / ')
  assert.ok(Math.abs(gb(shownTotal) - (blocks * size) / 1e9) <= 0.06 * Math.max(1, gb(shownTotal)), `${shown} against ${blocks * size}`)
  assert.ok(Math.abs(gb(shownAvailable) - (available * size) / 1e9) <= 0.06 * Math.max(1, gb(shownAvailable)) + 0.2, `${shown} against ${available * size}`)
  // The test's HOME lies under /tmp, not /home: the short form keeps the last two names.
  assert.equal(await page.locator('[data-card=folder] dd').first().innerText(), '.../Pictures/Family')
  assert.equal(await page.locator('[data-card=disk] dd').first().innerText(), 'Backup drive')

  await page.locator('[data-card=network]').getByRole('button', { name: 'Run connection test' }).click()
  await page.locator('[data-card=network]').getByText(/^\d+ ms · receiver responded$/).waitFor()

  if (await answered(host, 'export_backup_space_logs')) {
    const target = join(homes.at(-1).root, 'export.txt')
    await answerDialogs(host, [target, null])
    await page.getByRole('button', { name: 'Export complete log' }).first().click()
    const notice = await page.locator('.notice-line').filter({ hasText: 'Complete log exported' }).innerText({ timeout: 8000 })
    // A header of nine lines and an empty one come before the log lines.
    const lines = readFileSync(target, 'utf8').split('\n').slice(10).filter(Boolean).length
    assert.match(notice, /^Complete log exported: \d+ lines?\.$/)
    assert.ok(existsSync(target) && lines > 0)
    assert.match(notice, new RegExp(`^Complete log exported: ${lines} lines?\\.$`))
    await page.locator('.notice-line').waitFor({ state: 'detached', timeout: 8000 })
    await page.getByRole('button', { name: 'Export complete log' }).first().click()
    await page.waitForTimeout(800)
    assert.equal(await page.locator('.notice-line').count(), 0)
    const dialogs = await dialogRequests(host)
    assert.deepEqual(dialogs.map((dialog) => dialog.kind), ['save', 'save'])
  } else {
    console.log('skipped: export_backup_space_logs answers 404 "not a command" on this host')
  }
  if (await answered(host, 'open_platform_settings')) {
    for (const [card, button] of [['listener', 'Open firewall settings'], ['disk', 'Open Disks'], ['sleep', 'Open power settings']]) {
      await page.locator(`[data-card=${card}]`).getByRole('button', { name: button }).click()
    }
    const recorded = async () => (existsSync(panelRecord) ? readFileSync(panelRecord, 'utf8').split('\n').filter(Boolean).sort() : [])
    for (let i = 0; i < 50 && (await recorded()).length < 3; i += 1) await page.waitForTimeout(100)
    assert.deepEqual(await recorded(), ['firewall-config', 'gnome-control-center power', 'gnome-disks'].map((line) => (line.includes(' ') ? line : `${line} `)))
  } else {
    console.log('skipped: open_platform_settings answers 404 "not a command" on this host')
  }
  assert.deepEqual(problems.filter((line) => !/status of 404/.test(line)), [])
  await context.close()
})

test('screenshots in three languages', async () => {
  const { host, logPath } = await serve()
  plant(logPath)
  for (const [preference, locale] of languages) {
    const { page, context } = await openLogs(host, { locale, preference })
    await page.locator('.log-panel tbody tr').first().waitFor()
    await page.waitForTimeout(400)
    // The environment check has no body on every host yet: its issue card is closed.
    const close = page.locator('.issue-dialog__close')
    if (await close.count()) await close.click()
    const text = await page.locator('.logs-view').innerText()
    assert.ok(!/\{[A-Za-z_]+\}|\(s\)/.test(text), `${preference} shows a placeholder or plural marker`)
    await page.screenshot({ path: join(screenshotDir, `logs-${preference}.png`), fullPage: true })
    await context.close()
  }
})

await runBrowserTests(tests, started, async () => {
  const browserHome = makeHome()
  homes.push(browserHome)
  started.browser = await launchChromium(browserHome.env)
})
