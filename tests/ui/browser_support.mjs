// What the browser tests share: a temporary HOME with XDG folders and a settings
// file, the development host started on it, headless Debian chromium driven by
// playwright-core, and a watch over a page's console, errors and policy refusals.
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
