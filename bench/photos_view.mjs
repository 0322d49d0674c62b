// The photos view benchmark's body; bench/photos_view.sh builds what it needs.
// One space whose index holds ROWS resources, every row's final path a hard link
// to one of a few hundred real JPEGs (or one MP4 for the video rows), in headless
// chromium against the development host:
//   - frames: the grid pages forward PAGES times by cursor under a performance
//     trace; every tenth page is scrolled to its end and back while its
//     thumbnails arrive;
//   - memory after a forced GC at page 10 and at the last page;
//   - the first grid page from Enter in the empty search field to the 25th card
//     drawn, beside the bare round trip of the same command payload.
//   node bench/photos_view.mjs DEV_HOST_PROGRAM INDEX_PROGRAM [ROWS] [PAGES] [RUNS]
import { execFileSync } from 'node:child_process'
import { mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { launchChromium, makeHome, openDevPage, startDevHost } from '../tests/ui/browser_support.mjs'
import { makePhoto, makeVideo } from '../tests/ui/media_files.mjs'

const [devHostProgram, indexProgram, rowsText, pagesText, runsText] = process.argv.slice(2)
const rows = Number(rowsText ?? 100000)
const pages = Number(pagesText ?? 200)
const runs = Number(runsText ?? 50)
const photoFiles = 200
const frameBudget = 16

const percentile = (values, p) => {
  if (values.length === 0) return NaN
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))]
}
const ms = (value) => `${value.toFixed(2)} ms`

const home = makeHome()
const browserHome = makeHome()
const folder = join(home.env.HOME, 'Pictures', 'Family')
const media = join(home.root, 'media')
mkdirSync(folder, { recursive: true })
mkdirSync(media)
const started = Date.now()
// Even indexes make JPEGs of their own size and colour.
const jpegs = Array.from({ length: photoFiles }, (_, i) => makePhoto(media, 2 * i).path)
const video = makeVideo(media).path
execFileSync(indexProgram, [folder, String(rows), 'cvt_photos-view-bench-token-0123456789abcdefghij', video, ...jpegs], { env: home.env, stdio: ['ignore', 'inherit', 'inherit'] })
console.log(`library of ${rows} resources over ${photoFiles} JPEGs and one MP4 made in ${((Date.now() - started) / 1000).toFixed(1)} s`)

const space = { id: 'space-a', name: 'Family photos', path: folder, created_at: '2026-01-01T00:00:00Z', updated_at: '2026-01-01T00:00:00Z' }
writeFileSync(home.settingsPath, JSON.stringify({ backup_root: folder, backup_root_confirmed: true, backup_spaces: [space] }))
const host = await startDevHost(devHostProgram, home.env, ['--host', '127.0.0.1'])
const command = async (name, payload) => {
  const response = await fetch(`${host.url}/invoke/${name}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${host.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(payload),
  })
  if (!response.ok) throw new Error(`${name}: ${response.status} ${await response.text()}`)
}
await command('ensure_backup_space_receiver', { spaceId: space.id })
await command('authorize_backup_space_desktop', { spaceId: space.id })

const browser = await launchChromium(browserHome.env)
try {
  const pageCalls = []
  let thumbnailsInFlight = 0
  let thumbnailCalls = 0
  const failedCalls = []
  const issuesShown = []
  const { page, context } = await openDevPage(browser, host, {
    beforeLoad: (page) => {
      page.on('request', (request) => {
        const url = request.url()
        if (url.endsWith('/invoke/receiver_library_resources')) pageCalls.push(JSON.parse(request.postData() ?? '{}'))
        if (url.endsWith('/invoke/receiver_resource_thumbnail')) {
          thumbnailsInFlight += 1
          thumbnailCalls += 1
        }
      })
      const ended = (request) => {
        if (request.url().endsWith('/invoke/receiver_resource_thumbnail')) thumbnailsInFlight -= 1
      }
      page.on('requestfinished', ended)
      page.on('requestfailed', ended)
      page.on('requestfailed', (request) => failedCalls.push(`${request.url().split('/').at(-1)}: ${request.failure()?.errorText}`))
    },
  })
  const cdp = await context.newCDPSession(page)
  await cdp.send('Performance.enable')

  await page.getByRole('tab', { name: 'Photos and videos' }).click()
  const cards = page.locator('.resource-grid .resource-card')
  await cards.nth(24).waitFor({ timeout: 60000 })
  // The 25th card of the first page, that the first page runs wait for.
  const firstPageLast = await page.locator('.resource-grid [data-corvanta-resource-id]').nth(24).getAttribute('data-corvanta-resource-id')
  const footer = page.locator('.resource-panel__footer')
  const next = footer.locator('button').nth(1)
  const firstCardID = () => page.locator('.resource-grid [data-corvanta-resource-id]').first().getAttribute('data-corvanta-resource-id')
  // A corner issue would cover the footer: its title is kept for the report, and it is closed.
  const closeIssues = async () => {
    for (const card of await page.locator('.issue-corner .issue-dialog').all()) {
      issuesShown.push(await card.locator('.issue-dialog__title').innerText())
      await card.locator('.issue-dialog__close').click()
    }
  }
  // Next, once more when a failed call left the page where it was.
  const nextPage = async () => {
    const before = await firstCardID()
    for (let attempt = 1; ; attempt += 1) {
      await closeIssues()
      await next.click()
      try {
        await page.waitForFunction(
          (id) => {
            const shown = document.querySelectorAll('.resource-grid [data-corvanta-resource-id]')
            return shown.length === 25 && shown[0].getAttribute('data-corvanta-resource-id') !== id
          },
          before,
          { timeout: 20000 },
        )
        return
      } catch (error) {
        if (attempt === 3) throw error
      }
    }
  }
  const settle = async () => {
    for (let quiet = 0; quiet < 5; ) {
      await page.waitForTimeout(100)
      quiet = thumbnailsInFlight === 0 ? quiet + 1 : 0
    }
  }

  // The element that scrolls the grid: its nearest scrolling ancestor.
  await page.evaluate(() => {
    let element = document.querySelector('.resource-grid')
    while (element && element !== document.body) {
      const style = getComputedStyle(element)
      if (/(auto|scroll)/.test(style.overflowY) && element.scrollHeight > element.clientHeight) break
      element = element.parentElement
    }
    window.__benchScroller = element && element !== document.body ? element : document.scrollingElement
  })
  const scrollRoom = () => page.evaluate(() => window.__benchScroller.scrollHeight - window.__benchScroller.clientHeight)
  const box = await page.locator('.resource-grid').boundingBox()
  await page.mouse.move(box.x + box.width / 2, Math.min(box.y + 200, 700))
  // Wheel steps of 120 px at about one a frame, as many as the room takes, with no
  // call into the page in between.
  const wheelTo = async (end) => {
    const steps = Math.ceil((await scrollRoom()) / 120) + 1
    for (let step = 0; step < steps; step += 1) {
      await page.mouse.wheel(0, end ? 120 : -120)
      await page.waitForTimeout(16)
    }
  }

  // The thumbnail cache and the cursor map are read from the heap through the
  // inspector (the page exposes neither): the live Maps whose keys are
  // thumbnail keys, and those from page offsets to cursor texts.
  async function heapMaps() {
    const { result: prototype } = await cdp.send('Runtime.evaluate', { expression: 'Map.prototype' })
    const { objects } = await cdp.send('Runtime.queryObjects', { prototypeObjectId: prototype.objectId })
    const { result } = await cdp.send('Runtime.callFunctionOn', {
      objectId: objects.objectId,
      returnByValue: true,
      functionDeclaration: `function () {
        const thumbnails = [], cursors = [], keyed = []
        for (const map of this) {
          if (map.size === 0) continue
          const keys = [...map.keys()], values = [...map.values()]
          if (keys.every((key) => typeof key === 'string' && key.startsWith('["res-'))) {
            if (values.every((value) => value !== null && typeof value === 'object' && 'data_url' in value)) thumbnails.push(map.size)
            else keyed.push(map.size + ' ' + (values[0]?.constructor?.name ?? typeof values[0]))
          } else if (keys.every((key) => typeof key === 'number') && values.every((value) => typeof value === 'string')) cursors.push(map.size)
        }
        return { thumbnails, cursors, keyed }
      }`,
    })
    await cdp.send('Runtime.releaseObject', { objectId: objects.objectId })
    await cdp.send('Runtime.releaseObject', { objectId: prototype.objectId })
    return result.value
  }

  async function memory(label) {
    await settle()
    await cdp.send('HeapProfiler.collectGarbage')
    await cdp.send('HeapProfiler.collectGarbage')
    const metrics = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((metric) => [metric.name, metric.value]))
    const inDocument = await page.evaluate(() => ({ nodes: document.getElementsByTagName('*').length, images: document.querySelectorAll('img').length }))
    const maps = await heapMaps()
    return { label, heap: metrics.JSHeapUsedSize, nodes: metrics.Nodes, elements: inDocument.nodes, images: inDocument.images, listeners: metrics.JSEventListeners, ...maps }
  }

  // Frames: on the page's main thread, the task that produced each frame (the one
  // holding its commit); beside them, the other tasks above the budget, which hold
  // back whatever frame is due. Traced ten pages at a time so that each trace stays small.
  const frames = []
  const scrollFrames = []
  const longTasks = []
  const scrollLongTasks = []
  async function traceChunk(from, to) {
    await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing'] })
    for (let n = from; n <= to; n += 1) {
      await nextPage()
      if (typeof pageCalls.at(-1).cursor !== 'string') throw new Error(`page ${n + 1} was not asked by cursor`)
      if (n % 10 === 0) {
        await page.evaluate(() => performance.mark('bench-scroll-start'))
        await wheelTo(true)
        await wheelTo(false)
        await page.waitForTimeout(100)
        await page.evaluate(() => performance.mark('bench-scroll-end'))
      } else {
        await page.waitForTimeout(200)
      }
    }
    const trace = JSON.parse((await browser.stopTracing()).toString('utf8'))
    const events = trace.traceEvents ?? trace
    if (process.env.CORVANTA_BENCH_TRACE) writeFileSync(`${process.env.CORVANTA_BENCH_TRACE}-${from}.json`, JSON.stringify(events))
    const marks = events.filter((event) => event.name?.startsWith('bench-scroll-')).sort((a, b) => a.ts - b.ts)
    // The page's main thread: the one that sent the page calls.
    const sent = events.find((event) => event.name === 'ResourceSendRequest' && event.args?.data?.url?.endsWith('/invoke/receiver_library_resources'))
    if (!sent) throw new Error('the trace holds no page call')
    const { pid, tid } = sent
    const main = (event) => event.pid === pid && event.tid === tid && event.ph === 'X'
    const commits = events.filter((event) => main(event) && event.name === 'Commit').sort((a, b) => a.ts - b.ts)
    const tasks = events.filter((event) => main(event) && event.name === 'RunTask').sort((a, b) => a.ts - b.ts)
    if (commits.length === 0) throw new Error('the trace holds no commits on the main thread')
    const windows = []
    for (let i = 0; i + 1 < marks.length; i += 2) windows.push([marks[i].ts, marks[i + 1].ts])
    const scrolling = (task) => windows.some(([start, stop]) => task.ts >= start && task.ts <= stop)
    let commitAt = 0
    for (const task of tasks) {
      const end = task.ts + task.dur
      while (commitAt < commits.length && commits[commitAt].ts < task.ts) commitAt += 1
      const framed = commitAt < commits.length && commits[commitAt].ts <= end
      const taken = task.dur / 1000
      if (framed) {
        frames.push(taken)
        if (scrolling(task)) scrollFrames.push(taken)
      } else if (taken > frameBudget) {
        longTasks.push(taken)
        if (scrolling(task)) scrollLongTasks.push(taken)
      }
    }
  }

  const figures = []
  for (let from = 1; from <= pages; from += 10) {
    const to = Math.min(pages, from + 9)
    await traceChunk(from, to)
    if (to === 10 || to === pages) figures.push(await memory(`page ${to + 1} (${to} forward)`))
  }

  // The first grid page against the bare command, alternated run by run.
  const search = page.locator('.resource-panel__search input')
  await page.evaluate(() => {
    document.addEventListener('keydown', (event) => { if (event.key === 'Enter') window.__benchEnterAt = performance.mark('bench-enter').startTime }, { capture: true })
  })
  // With CORVANTA_BENCH_BREAKDOWN set, where the main thread's time went from Enter to the drawn page.
  const breakdown = process.env.CORVANTA_BENCH_BREAKDOWN
  if (breakdown) {
    await browser.startTracing(page, {
      categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'disabled-by-default-devtools.timeline.stack', 'blink.user_timing', 'v8.execute'],
    })
  }
  // With CORVANTA_BENCH_PROFILE set, the JavaScript functions that took the most time over the first page runs.
  const profiling = process.env.CORVANTA_BENCH_PROFILE
  if (profiling) {
    await cdp.send('Profiler.enable')
    await cdp.send('Profiler.setSamplingInterval', { interval: 100 })
    await cdp.send('Profiler.start')
  }
  const enterTimes = []
  const bareTimes = []
  let payload = null
  for (let run = 0; run <= runs; run += 1) {
    await nextPage()
    await settle()
    await closeIssues()
    await page.evaluate((expected) => {
      window.__benchDrawn = new Promise((resolve) => {
        const drawn = () => {
          const shown = document.querySelectorAll('.resource-grid [data-corvanta-resource-id]')
          if (shown.length !== 25) return false
          return shown[24].getAttribute('data-corvanta-resource-id') === expected
        }
        const observer = new MutationObserver(() => {
          if (!drawn()) return
          observer.disconnect()
          requestAnimationFrame(() => setTimeout(() => resolve(performance.mark('bench-drawn').startTime - window.__benchEnterAt), 0))
        })
        observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true })
      })
    }, firstPageLast)
    await search.focus()
    await page.keyboard.press('Enter')
    const drawn = await page.evaluate(() => Promise.race([window.__benchDrawn, new Promise((resolve, reject) => setTimeout(() => reject(new Error('the first page was not drawn')), 30000))]))
    payload = pageCalls.at(-1)
    if (payload.offset !== 0 || payload.cursor !== null || payload.query !== null) throw new Error(`Enter asked ${JSON.stringify(payload)}`)
    const bare = await page.evaluate(async (body) => {
      const start = performance.now()
      const response = await fetch('/invoke/receiver_library_resources', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })
      const reply = await response.json()
      if (!Array.isArray(reply.resources) || reply.resources.length !== 25) throw new Error('bare call failed')
      return performance.now() - start
    }, payload)
    // The first of each is a warm-up.
    if (run > 0) {
      enterTimes.push(drawn)
      bareTimes.push(bare)
    }
  }

  if (profiling) {
    const { profile } = await cdp.send('Profiler.stop')
    const self = new Map()
    const gaps = profile.timeDeltas
    const byID = new Map(profile.nodes.map((node) => [node.id, node]))
    profile.samples.forEach((id, i) => {
      const frame = byID.get(id).callFrame
      const name = `${frame.functionName || '(anonymous)'} ${frame.url.split('/').at(-1)}:${frame.lineNumber}:${frame.columnNumber}`
      self.set(name, (self.get(name) ?? 0) + (gaps[i + 1] ?? 0))
    })
    console.log('  JavaScript self time over the first page runs, per run:')
    for (const [name, total] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`    ${name.padEnd(60)} ${(total / (runs + 1) / 1000).toFixed(2)} ms`)
  }
  if (breakdown) {
    const events = JSON.parse((await browser.stopTracing()).toString('utf8')).traceEvents
    if (process.env.CORVANTA_BENCH_TRACE) writeFileSync(`${process.env.CORVANTA_BENCH_TRACE}-first-page.json`, JSON.stringify(events))
    const enters = events.filter((event) => event.name === 'bench-enter').sort((a, b) => a.ts - b.ts)
    const drawns = events.filter((event) => event.name === 'bench-drawn').sort((a, b) => a.ts - b.ts)
    const { pid, tid } = enters[0]
    const spent = new Map()
    let windowTotal = 0
    enters.forEach((enter, i) => {
      const end = drawns[i]?.ts ?? enter.ts
      windowTotal += end - enter.ts
      for (const event of events) {
        if (event.ph !== 'X' || event.pid !== pid || event.tid !== tid || event.ts < enter.ts || event.ts > end) continue
        spent.set(event.name, (spent.get(event.name) ?? 0) + event.dur)
      }
    })
    console.log(`  Enter to drawn, main thread per run (of ${(windowTotal / enters.length / 1000).toFixed(1)} ms):`)
    for (const [name, total] of [...spent].sort((a, b) => b[1] - a[1]).slice(0, 16)) console.log(`    ${name.padEnd(40)} ${(total / enters.length / 1000).toFixed(2)} ms`)
  }
  const above = (values) => values.filter((value) => value > frameBudget).length
  console.log(`photos view, ${rows} resources, grid paged forward ${pages} times by cursor, every tenth page scrolled to its end and back`)
  const line = (label, values, others, aim = '') =>
    console.log(
      `  ${label}: ${values.length} frames, p50 ${ms(percentile(values, 50))}, p99 ${ms(percentile(values, 99))}, max ${ms(Math.max(...values))}, ` +
        `above ${frameBudget} ms: ${above(values)}${aim}; other tasks above ${frameBudget} ms: ${others.length}${others.length ? ` (max ${ms(Math.max(...others))})` : ''}`,
    )
  line('main-thread frame tasks, whole run', frames, longTasks)
  line('main-thread frame tasks while scrolling', scrollFrames, scrollLongTasks, ' (aim: 0)')
  console.log(`  thumbnail calls: ${thumbnailCalls}; failed calls: ${failedCalls.length ? failedCalls.join('; ') : 'none'}; issues shown: ${issuesShown.length ? issuesShown.join('; ') : 'none'}`)
  for (const figure of figures) {
    console.log(
      `  after GC at ${figure.label}: JS heap ${(figure.heap / 1048576).toFixed(2)} MiB, DOM nodes ${figure.nodes} (${figure.elements} elements in the document), ` +
        `img elements ${figure.images}, listeners ${figure.listeners}, thumbnail cache ${figure.thumbnails.join('+') || 0}, cursor map ${figure.cursors.join('+') || 0}` +
        (figure.keyed.length ? `, other Maps keyed by thumbnail keys: ${figure.keyed.join(', ')}` : ''),
    )
  }
  console.log(`  first grid page, Enter to the 25th card drawn: p50 ${ms(percentile(enterTimes, 50))} (p99 ${ms(percentile(enterTimes, 99))}), ${enterTimes.length} runs`)
  const firstPageRatio = percentile(enterTimes, 50) / percentile(bareTimes, 50)
  console.log(`  bare receiver_library_resources round trip, same payload:  p50 ${ms(percentile(bareTimes, 50))} (p99 ${ms(percentile(bareTimes, 99))}), ratio ${firstPageRatio.toFixed(2)} (aim: within 3)`)
  const key = (value) => value.toFixed(2)
  console.log(
    `first_page_p50_ms=${key(percentile(enterTimes, 50))} round_trip_p50_ms=${key(percentile(bareTimes, 50))} first_page_vs_round_trip=${key(firstPageRatio)} ` +
      `frame_p99_ms=${key(percentile(frames, 99))} scroll_frames_above_budget=${above(scrollFrames)}`,
  )
  await context.close()
} catch (error) {
  console.error(error)
  process.exitCode = 1
} finally {
  await browser.close()
  // The host's receivers write into the space until it has ended.
  const ended = new Promise((resolve) => host.child.once('exit', resolve))
  host.child.kill('SIGTERM')
  await ended
  rmSync(home.root, { recursive: true, force: true })
  rmSync(browserHome.root, { recursive: true, force: true })
}
