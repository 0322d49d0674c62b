// The log panel benchmark's body; bench/ui_log_panel.sh builds what it needs.
//   node bench/ui_log_panel.mjs DEV_HOST_PROGRAM TICKS
import { appendFileSync, mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { launchChromium, makeHome, startDevHost } from '../tests/ui/browser_support.mjs'

const [devHostProgram, tickText] = process.argv.slice(2)
const ticks = Number(tickText ?? 15)
const lineCount = 240

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))]
}
const stamp = (ms) => `[${new Date(ms).toISOString().replace(/\.\d+Z$/, 'Z')}]`
const linesOf = (tick, now) =>
  Array.from({ length: lineCount }, (_, i) => `${stamp(now - (lineCount - i) * 1000)} write_chunk_commit tick=${tick} n=${i} upload_id=u${i % 7} offset=${i * 1048576}`)

const home = makeHome()
const browserHome = makeHome()
const folder = join(home.env.HOME, 'Pictures', 'Family')
mkdirSync(join(folder, '.corvanta', 'logs'), { recursive: true })
const space = { id: 'space-a', name: 'Family photos', path: folder, created_at: '2026-01-01T00:00:00Z', updated_at: '2026-01-01T00:00:00Z' }
writeFileSync(home.settingsPath, JSON.stringify({ backup_root: folder, backup_root_confirmed: true, backup_spaces: [space] }))
appendFileSync(join(folder, '.corvanta', 'logs', 'receiver.log'), linesOf(0, Date.now()).join('\n') + '\n')

const host = await startDevHost(devHostProgram, home.env, ['--host', '127.0.0.1'])
const browser = await launchChromium(browserHome.env)
try {
  // The bare command: the host's reply to a direct call, 240 lines read and redacted.
  const roundTrips = []
  for (let i = 0; i < 50; i += 1) {
    const started = performance.now()
    const response = await fetch(`${host.url}/invoke/backup_space_recent_logs`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${host.token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ spaceId: space.id }),
    })
    await response.text()
    roundTrips.push(performance.now() - started)
  }

  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } })
  const page = await context.newPage()
  await page.route('**/invoke/backup_space_local_statuses', async (route) => {
    const response = await route.fetch()
    const statuses = await response.json()
    for (const status of statuses) status.device_count = Math.max(1, status.device_count)
    await route.fulfill({ response, body: JSON.stringify(statuses) })
  })
  // Every tick's reply replaces all 240 lines.
  let tick = 0
  await page.route('**/invoke/backup_space_recent_logs', (route) => {
    tick += 1
    const lines = linesOf(tick, Date.now())
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ space_id: space.id, generated_at: '', minutes: 10, line_count: lines.length, lines }) })
  })
  await page.goto(`${host.url}/__dev/login?token=${host.token}`)
  await page.getByRole('tab', { name: 'Logs' }).click()
  await page.locator('.log-panel tbody tr').nth(lineCount - 1).waitFor()
  await page.waitForTimeout(3500)

  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] })
  const first = tick
  while (tick < first + ticks) await page.waitForTimeout(250)
  await page.waitForTimeout(500)
  const trace = JSON.parse((await browser.stopTracing()).toString('utf8'))
  const events = trace.traceEvents ?? trace
  if (process.env.CORVANTA_BENCH_TRACE) writeFileSync(`${process.env.CORVANTA_BENCH_TRACE}-log-panel.json`, JSON.stringify(events))

  const requests = new Map(
    events
      .filter((event) => event.name === 'ResourceSendRequest' && event.args?.data?.url?.includes('/invoke/backup_space_recent_logs'))
      .map((event) => [event.args.data.requestId, event]),
  )
  const sample = [...requests.values()][0]
  const onMain = (event) => event.pid === sample?.pid && event.tid === sample?.tid
  const finishes = events.filter((event) => event.name === 'ResourceFinish' && requests.has(event.args?.data?.requestId)).sort((a, b) => a.ts - b.ts)
  const paints = events.filter((event) => ['Paint', 'Commit'].includes(event.name)).sort((a, b) => a.ts - b.ts)
  const tasks = events.filter((event) => event.name === 'RunTask' && event.ph === 'X' && onMain(event))
  const toPaint = []
  const work = []
  for (const finish of finishes) {
    const paint = paints.find((event) => event.ts > finish.ts && event.pid === finish.pid)
    if (!paint) continue
    const end = paint.ts + (paint.dur ?? 0)
    toPaint.push((end - finish.ts) / 1000)
    work.push(tasks.filter((task) => task.ts + task.dur > finish.ts && task.ts < end).reduce((sum, task) => sum + task.dur, 0) / 1000)
  }
  // Where the main thread's time went, over all ticks (complete events only).
  const spent = new Map()
  for (const finish of finishes) {
    const paint = paints.find((event) => event.ts > finish.ts && event.pid === finish.pid)
    if (!paint) continue
    for (const event of events) {
      if (event.ph !== 'X' || !onMain(event) || event.name === 'RunTask' || event.ts < finish.ts || event.ts > paint.ts + (paint.dur ?? 0)) continue
      spent.set(event.name, (spent.get(event.name) ?? 0) + event.dur / 1000)
    }
  }
  await context.close()
  const ms = (value) => `${value?.toFixed(2)} ms`
  console.log(`log panel, ${lineCount} lines replaced per tick, follow latest on, ${toPaint.length} ticks`)
  console.log(`  tick-to-paint        p50 ${ms(percentile(toPaint, 50))}  p99 ${ms(percentile(toPaint, 99))}`)
  console.log(`  main-thread work     p50 ${ms(percentile(work, 50))}  p99 ${ms(percentile(work, 99))}  (aim: under 16 ms)`)
  console.log(`  backup_space_recent_logs round trip (${roundTrips.length} calls)  p50 ${ms(percentile(roundTrips, 50))}  p99 ${ms(percentile(roundTrips, 99))}`)
  const key = (value) => value?.toFixed(2)
  console.log(
    `log_tick_p50_ms=${key(percentile(work, 50))} log_tick_p99_ms=${key(percentile(work, 99))} tick_to_paint_p50_ms=${key(percentile(toPaint, 50))} ` +
      `round_trip_p50_ms=${key(percentile(roundTrips, 50))} ticks=${toPaint.length}`,
  )
  if (process.env.CORVANTA_BENCH_BREAKDOWN) {
    for (const [name, total] of [...spent].sort((a, b) => b[1] - a[1]).slice(0, 12)) console.log(`    ${name.padEnd(28)} ${(total / toPaint.length).toFixed(2)} ms per tick`)
  }
} finally {
  await browser.close()
  host.child.kill()
  rmSync(home.root, { recursive: true, force: true })
  rmSync(browserHome.root, { recursive: true, force: true })
}
