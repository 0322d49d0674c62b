// The status poll's cost: 8 spaces whose receivers run (every poll accepted), then
// the same 8 paused from the tray (every poll dropped by the signature), then
// running with the connection dialog open, each for 60 s visible and 60 s hidden
// in chromium against the development host.
//   node bench/status_poll.mjs DEV_HOST_PROGRAM [SECONDS]
import { mkdirSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { launchChromium, makeHome, startDevHost } from '../tests/ui/browser_support.mjs'

const [devHostProgram, secondsText] = process.argv.slice(2)
const seconds = Number(secondsText ?? 60)
const ticks = 100 // USER_HZ on Linux

function cpuSeconds(pid) {
  try {
    const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')
    return (Number(fields[11]) + Number(fields[12])) / ticks
  } catch {
    return 0
  }
}

// Chromium's renderer processes of this run: descendants of the browser process
// that carries the run's own HOME.
const read = (path) => {
  try {
    return readFileSync(path, 'utf8')
  } catch {
    return ''
  }
}
const parentOf = (pid) => Number(read(`/proc/${pid}/stat`).split(') ')[1]?.split(' ')[1] ?? 0)

function rendererPids(home) {
  const pids = readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number)
  const browsers = new Set(
    pids.filter((pid) => {
      const line = read(`/proc/${pid}/cmdline`)
      return line.includes('chromium') && !line.includes('--type=') && read(`/proc/${pid}/environ`).split('\0').includes(`HOME=${home}`)
    }),
  )
  return pids.filter((pid) => {
    if (!read(`/proc/${pid}/cmdline`).includes('--type=renderer')) return false
    for (let up = parentOf(pid); up > 1; up = parentOf(up)) if (browsers.has(up)) return true
    return false
  })
}

const percentile = (values, p) => {
  if (values.length === 0) return NaN
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]
}

const root = makeHome().root
const now = '2026-01-01T00:00:00Z'
const spaces = Array.from({ length: 8 }, (_, i) => ({ id: `space-${i + 1}`, name: `Space ${i + 1}`, path: join(root, 'spaces', `space-${i + 1}`), created_at: now, updated_at: now }))
for (const space of spaces) mkdirSync(space.path, { recursive: true })
const home = makeHome({ backup_spaces: spaces, start_receiver_on_open: true })
const host = await startDevHost(devHostProgram, home.env, ['--host', '127.0.0.1'])
const browserHome = makeHome()
const browser = await launchChromium(browserHome.env)
const context = await browser.newContext({ viewport: { width: 1280, height: 820 } })
const page = await context.newPage()
await page.goto(`${host.url}/__dev/login?token=${host.token}`)
await page.waitForFunction(() => document.querySelectorAll('.space-row').length === 8)

const post = (path) => page.evaluate(async (url) => (await fetch(url, { method: 'POST' })).status, path)
for (const space of spaces) {
  await page.evaluate(async (id) => fetch('/invoke/ensure_backup_space_receiver', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ spaceId: id }) }), space.id)
}

const replies = []
page.on('requestfinished', (request) => {
  if (!request.url().endsWith('/invoke/backup_space_local_statuses')) return
  const timing = request.timing()
  replies.push({ at: Date.now(), ms: timing.responseEnd })
})

// The page is told it is hidden as a hidden window's web view tells it.
const setVisibility = (state) =>
  page.evaluate((value) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => value })
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => value === 'hidden' })
    document.dispatchEvent(new Event('visibilitychange'))
  }, state)

async function measure(label) {
  const renderers = rendererPids(browserHome.env.HOME)
  const hostBefore = cpuSeconds(host.child.pid)
  const rendererBefore = renderers.reduce((sum, pid) => sum + cpuSeconds(pid), 0)
  const start = Date.now()
  const first = replies.length
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000))
  const minutes = (Date.now() - start) / 60000
  const taken = replies.slice(first).map((reply) => reply.ms)
  const hostCPU = (cpuSeconds(host.child.pid) - hostBefore) / minutes
  const rendererCPU = (renderers.reduce((sum, pid) => sum + cpuSeconds(pid), 0) - rendererBefore) / minutes
  console.log(
    `${label}: ${(taken.length / minutes).toFixed(1)} requests/min, reply p50 ${percentile(taken, 50).toFixed(1)} ms p99 ${percentile(taken, 99).toFixed(1)} ms, ` +
      `host ${hostCPU.toFixed(2)} CPU s/min, renderer ${rendererCPU.toFixed(2)} CPU s/min (${renderers.length} renderer processes)`,
  )
}

try {
  await measure('running, visible')
  await setVisibility('hidden')
  await measure('running, hidden')
  await setVisibility('visible')
  if ((await post('/__dev/tray/pause')) !== 200) throw new Error('tray pause refused')
  await new Promise((resolve) => setTimeout(resolve, 3000))
  await measure('paused, visible')
  await setVisibility('hidden')
  await measure('paused, hidden')
  // The connection dialog adds its own 2000 ms poll through the same single-flight load.
  await setVisibility('visible')
  if ((await post('/__dev/tray/resume')) !== 200) throw new Error('tray resume refused')
  await page.waitForFunction(() => !document.querySelector('[data-corvanta-connection-card] .cv-button--primary')?.disabled, null, { timeout: 30000 })
  await page.locator('[data-corvanta-connection-card] .cv-button--primary').click()
  await page.locator('[data-corvanta-connection-dialog]').waitFor()
  await measure('connection dialog open, visible')
  await setVisibility('hidden')
  await measure('connection dialog open, hidden')
} finally {
  await browser.close()
  host.child.kill('SIGTERM')
  for (const folder of [root, home.root, browserHome.root]) rmSync(folder, { recursive: true, force: true })
}
