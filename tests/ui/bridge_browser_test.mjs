// The bridge module in a real browser: headless Debian chromium, driven by
// playwright-core, against the development host. Fresh HOME and XDG folders.
//
// usage: node bridge_browser_test.mjs DEV_HOST_PROGRAM UI_DIST_DIR
import { createHash } from 'node:crypto'
import { readdirSync, readFileSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import assert from 'node:assert/strict'
import { launchChromium, makeHome, startDevHost } from './browser_support.mjs'

const [devHostProgram, distDir] = process.argv.slice(2)

// A space whose name holds what could break out of a JSON text or a page script.
const trickyName = 'a"b</script>\u2028c\\d'
const { root: home, env } = makeHome({
  backup_spaces: [
    { id: 'space-1', name: trickyName, path: '/nonexistent/space', created_at: '2026-01-01T00:00:00Z', updated_at: '2026-01-01T00:00:00Z' },
  ],
})

const policy =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  "connect-src 'self'; media-src 'self' asset: http://asset.localhost"

// The policy the window serves: the script files' digests in script-src, the
// page's nonce in style-src.
function expectedPolicy(nonce) {
  const scripts = readdirSync(join(distDir, 'assets'))
    .filter((name) => name.endsWith('.js'))
    .sort()
    .map((name) => `'sha256-${createHash('sha256').update(readFileSync(join(distDir, 'assets', name))).digest('base64')}'`)
  return policy
    .replace("script-src 'self'", `script-src 'self' ${scripts.join(' ')}`)
    .replace("style-src 'self' 'unsafe-inline'", `style-src 'self' 'unsafe-inline' 'nonce-${nonce}'`)
}

// The boot module carries the bridge's exports.
const bridgePath = '/assets/' + readdirSync(join(distDir, 'assets')).find((name) => /^index-.*\.js$/.test(name))
const host = await startDevHost(devHostProgram, env)
const browser = await launchChromium(env)
let failed = false
try {
  const page = await browser.newPage()
  const violations = []
  page.on('console', (message) => {
    if (/Content Security Policy/i.test(message.text())) violations.push(message.text())
  })
  const response = await page.goto(`${host.url}/__dev/login?token=${host.token}`)
  assert.equal(new URL(response.url()).pathname, '/index.html')
  const header = response.headers()['content-security-policy']

  // The start page's module ran under the policy: the application is mounted.
  await page.waitForFunction(() => document.querySelector('#app')?.__vue_app__ !== undefined)
  const nonce = await page.evaluate(() => document.querySelector('style').nonce)
  assert.match(nonce, /^[A-Za-z0-9_-]{22}$/)
  assert.equal(header, expectedPolicy(nonce))
  assert.deepEqual(violations, [])

  const outcomes = await page.evaluate(async (path) => {
    const { invoke } = await import(path)
    const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error }))
    return {
      name: await settle(invoke('desktop_name')),
      args: await settle(invoke('get_backup_directory_access', { spaceId: 'space-1' })),
      unknown: await settle(invoke('Desktop_name')),
      settings: await settle(invoke('desktop_settings')),
    }
  }, bridgePath)
  assert.deepEqual(outcomes.name, { value: 'Corvanta Desktop' })
  assert.deepEqual(outcomes.args, {
    error:
      'invalid args `clientDeviceId` for command `get_backup_directory_access`: ' +
      'command get_backup_directory_access missing required key clientDeviceId',
  })
  assert.deepEqual(outcomes.unknown, { error: 'Command Desktop_name not found' })
  assert.equal(outcomes.settings.value?.backup_spaces?.[0]?.name, trickyName)

  // Every load gets a new nonce.
  await page.reload()
  assert.notEqual(await page.evaluate(() => document.querySelector('style').nonce), nonce)
  console.log('bridge browser test passed')
} catch (error) {
  failed = true
  console.error(error)
} finally {
  await browser.close()
  host.child.kill('SIGTERM')
  rmSync(home, { recursive: true, force: true })
}
process.exit(failed ? 1 : 0)
