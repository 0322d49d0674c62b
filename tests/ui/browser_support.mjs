// What the browser tests share: a temporary HOME with XDG folders and a settings
// file, the development host started on it, headless Debian chromium driven by
// playwright-core, a watch over a page's console, errors and policy refusals, the
// opening of the host's page, calls from the page and the scripted file dialogs.
import assert from 'node:assert/strict'
import { spawn, execFileSync } from 'node:child_process'
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { createInterface } from 'node:readline'

export const uiDir = join(dirname(fileURLToPath(import.meta.url)), '../../ui')
export const { chromium } = createRequire(join(uiDir, 'package.json'))('playwright-core')

// A fresh HOME with its XDG folders; `settings` (an object, or a text written as
// it is) becomes the desktop settings file.
export function makeHome(settings) {
  const root = mkdtempSync(join(tmpdir(), 'corvanta-ui-test-'))
  const env = { ...process.env, HOME: join(root, 'home') }
  for (const [name, folder] of [['XDG_CONFIG_HOME', 'config'], ['XDG_CACHE_HOME', 'cache'], ['XDG_DATA_HOME', 'data']]) {
    env[name] = join(root, folder)
  }
  for (const folder of ['home', 'config', 'cache', 'data']) mkdirSync(join(root, folder))
  const settingsDir = join(root, 'home', 'Pictures', 'Corvanta Library', 'settings')
  const settingsPath = join(settingsDir, 'desktop-settings.json')
  mkdirSync(settingsDir, { recursive: true })
  if (settings !== undefined) {
    writeFileSync(settingsPath, typeof settings === 'string' ? settings : JSON.stringify(settings, null, 2))
  }
  return { root, env, settingsPath }
}

// A folder of its own for a test, removed at the end of the run.
export function scratchRoot(started) {
  const { root } = makeHome()
  started.homes.push({ root })
  return root
}

// A space entry for the settings file, its folder at ROOT/spaces/NAME.
export const spaceEntry = (root, id, name, at = '2026-01-01T00:00:00Z') => ({ id, name, path: join(root, 'spaces', name), created_at: at, updated_at: at })

// A HOME whose settings hold one confirmed space, "Family photos" (space-a), at HOME/Pictures/Family.
export function oneSpaceHome(started) {
  const home = makeHome()
  started.homes.push(home)
  const folder = join(home.env.HOME, 'Pictures', 'Family')
  mkdirSync(folder, { recursive: true })
  const space = { ...spaceEntry(home.root, 'space-a', 'Family photos'), path: folder }
  writeFileSync(home.settingsPath, JSON.stringify({ backup_root: folder, backup_root_confirmed: true, backup_spaces: [space] }, null, 2))
  return { home, folder }
}

// The development host on `home`, its receivers on loopback, stopped at the end of the run.
export async function startHost(started, program, home, args = ['--host', '127.0.0.1']) {
  const host = await startDevHost(program, home.env, args)
  started.hosts.push(host)
  return host
}

// A fresh HOME holding `settings` with `folders` made, and the host started on it.
export async function startHostWith(started, program, settings, folders = []) {
  const home = makeHome(settings)
  started.homes.push(home)
  for (const folder of folders) mkdirSync(folder, { recursive: true })
  return { home, host: await startHost(started, program, home) }
}

// `args` such as ["--host", "127.0.0.1"] start the spaces' receivers on loopback.
export function startDevHost(program, env, args = []) {
  const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'inherit'] })
  return new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', (line) => resolve({ child, ...JSON.parse(line) }))
    child.once('exit', (code) => reject(new Error(`dev host ended with ${code}`)))
  })
}

export function launchChromium(env) {
  return chromium.launch({
    executablePath: execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim(),
    headless: true,
    env,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  })
}

// Collects every console error, page error and policy refusal of a page. The
// network line of a failed call to a command named in `failingCommands` (one that
// has no body yet, or one the test makes fail) is expected.
export async function watchPage(page, failingCommands = []) {
  const problems = []
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error(`policy refused ${event.violatedDirective} ${event.blockedURI}`)
    })
  })
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`))
  page.on('console', (message) => {
    const text = message.text()
    if (/Content Security Policy/i.test(text)) return problems.push(text)
    if (message.type() !== 'error') return
    const url = message.location()?.url ?? ''
    // The development host lends no update host, so the update check at the end
    // of every start fails; the interface shows that only in its update texts.
    const failing = [...failingCommands, 'check_for_app_update'].some((name) => url.endsWith(`/invoke/${name}`))
    if (failing && /status of (404|422)/.test(text)) return
    problems.push(`console error: ${text} (${url})`)
  })
  return problems
}

// The interface languages, each as its stored preference and a browser locale that asks for it.
export const languages = [
  ['en', 'en-US'],
  ['zh-Hans', 'zh-CN'],
  ['zh-Hant', 'zh-TW'],
]

// The interface language `preference` ("en", "zh-Hans", ...) stored before the page loads.
export const setLanguage = (page, preference) => page.addInitScript((value) => localStorage.setItem('corvanta.languagePreference', value), preference)

// A page of a fresh browser context logged in to `host`, watched as watchPage does
// with `failing` expected; `beforeLoad(page)` adds routes and listeners, and the
// page is waited for until it has left its starting presentation unless
// `presented` is false. Policy refusals are also counted for finishPage.
export async function openDevPage(browser, host, { locale = 'en-US', viewport = { width: 1440, height: 900 }, contextOptions = {}, failing = [], preference, clock = false, beforeLoad, presented = true } = {}) {
  const context = await browser.newContext({ locale, viewport, ...contextOptions })
  const page = await context.newPage()
  const problems = await watchPage(page, failing)
  await page.addInitScript(() => {
    window.__policyViolations = 0
    document.addEventListener('securitypolicyviolation', () => (window.__policyViolations += 1))
  })
  if (preference !== undefined) await setLanguage(page, preference)
  if (clock) await page.clock.install(clock === true ? undefined : clock)
  if (beforeLoad) await beforeLoad(page)
  await page.goto(`${host.url}/__dev/login?token=${host.token}`)
  if (presented) await page.waitForFunction(() => document.documentElement.dataset.presentationState !== 'starting')
  return { page, context, problems }
}

// Asserts that the page met no policy refusal and no problem, and closes its context.
export async function finishPage(page, context, problems) {
  assert.equal(await page.evaluate(() => window.__policyViolations), 0)
  assert.deepEqual(problems, [])
  await context.close()
}

// A command called from the page, with the page's authorization: { status, text }.
export const invokeFrom = (page, name, payload = {}) =>
  page.evaluate(
    async ([command, body]) => {
      const response = await fetch(`/invoke/${command}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })
      return { status: response.status, text: await response.text() }
    },
    [name, payload],
  )

// A JSON POST to `path` from the page; resolves the status.
export const postFrom = (page, path, body) =>
  page.evaluate(
    async ([url, payload]) => (await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: payload === undefined ? undefined : JSON.stringify(payload) })).status,
    [path, body],
  )

// The host's statuses of every space, as the page reads them.
export const statusesFrom = async (page) => JSON.parse((await invokeFrom(page, 'backup_space_local_statuses')).text)

// Polls `condition` until it gives a true value, which it resolves; fails after `timeout` ms naming `what`.
export async function waitFor(condition, what, timeout = 15000, interval = 200) {
  const end = Date.now() + timeout
  for (;;) {
    const value = await condition()
    if (value) return value
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((resolve) => setTimeout(resolve, interval))
  }
}

// Fails when the visible text of `selector` holds three English words in a row once the `allowed` names are taken out.
export async function assertTranslated(page, selector, allowed) {
  const text = await page.locator(selector).innerText()
  let rest = text
  for (const word of allowed) rest = rest.split(word).join(' ')
  const run = rest.match(/\b[A-Za-z][A-Za-z'’-]*(?:\s+[A-Za-z][A-Za-z'’-]*){2,}/)
  assert.equal(run, null, `English left in ${selector}: ${run?.[0]}`)
}

// The next file dialogs of `host` answer with `answers` in order (a path, or null for a cancel).
export const answerDialogs = (host, answers) =>
  fetch(`${host.url}/__dev/dialogs/answers`, { method: 'POST', headers: { Authorization: `Bearer ${host.token}`, 'Content-Type': 'application/json' }, body: JSON.stringify({ answers }) })

// The file dialogs `host` was asked for so far, in order.
export const dialogRequests = (host) => fetch(`${host.url}/__dev/dialogs/requests`, { headers: { Authorization: `Bearer ${host.token}` } }).then((response) => response.json())

// Answers the page's calls of command `name` with the host's real reply as `edit`
// changes it. A call still in flight when the test closes its page is dropped.
export async function editReplies(page, name, edit) {
  await page.route(`**/invoke/${name}`, async (route) => {
    try {
      const response = await route.fetch()
      const reply = await response.json()
      edit(reply)
      await route.fulfill({ response, body: JSON.stringify(reply) })
    } catch (error) {
      if (!/disposed|closed/i.test(String(error?.message))) throw error
    }
  })
}

// The host's statuses with a paired phone in each space (its `deviceInfo` added), so that the phone's views are offered.
export const withPairedPhone = (page, deviceInfo) =>
  editReplies(page, 'backup_space_local_statuses', (statuses) => {
    for (const status of statuses) {
      status.device_count = Math.max(1, status.device_count)
      if (deviceInfo) status.device_info = { ...status.device_info, ...deviceInfo }
    }
  })

// Clicks the tab whose name matches `name` and waits for the view at `selector`.
export async function openTab(page, name, selector) {
  await page.getByRole('tab', { name }).click()
  await page.locator(selector).waitFor()
}

// Runs `tests` ({ name, body }) in order after `setUp`, only those whose name holds
// CORVANTA_UI_TEST_ONLY when it is set, and reports each as ok or not ok. Whatever
// `started` holds by then (its browser, hosts and homes) is released even when the
// set-up throws; the process ends with 1 when any test failed.
export async function runBrowserTests(tests, started, setUp) {
  let failed = false
  try {
    await setUp()
    const only = process.env.CORVANTA_UI_TEST_ONLY
    const skipped = process.env.CORVANTA_UI_TEST_SKIP
    for (const { name, body } of tests) {
      if (only && !name.includes(only)) continue
      if (skipped && name.includes(skipped)) continue
      try {
        await body()
        console.log(`ok - ${name}`)
      } catch (error) {
        failed = true
        console.error(`not ok - ${name}`)
        console.error(error)
      }
    }
  } finally {
    await started.browser?.close()
    for (const host of started.hosts) host.child.kill('SIGTERM')
    for (const home of started.homes) rmSync(home.root, { recursive: true, force: true })
  }
  process.exit(failed ? 1 : 0)
}
