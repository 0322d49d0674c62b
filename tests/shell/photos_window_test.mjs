// The photos view in the real window: the program under a virtual X display
// (run by under_session.sh, whose temporary HOME it uses), one backup space whose
// phone backs up a few photos and a 2 s MP4 over TLS, the grid with its
// thumbnails, and the MP4 playing from the window's loopback media origin. The page is
// read through WebKit's remote inspector on a loopback port; the screenshots are
// the X server's pixels.
//
// usage: node photos_window_test.mjs DESKTOP_PROGRAM SCREENSHOT_DIR
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import assert from 'node:assert/strict'
import { hasFfmpeg, makePhoto, makeVideo } from '../ui/media_files.mjs'
import { pairPhone, uploadFiles } from '../ui/phone_client.mjs'
import { connectInspector } from './web_inspector.mjs'
import { bridgeCall, freePort, interfaceStarted, sleep, startProgram, waitFor } from './window_support.mjs'

const [program, screenshotDir] = process.argv.slice(2)
const skipped = 77
if (!hasFfmpeg()) {
  console.log('skipped: ffmpeg is not installed, so there are no media files to back up')
  process.exit(skipped)
}
mkdirSync(screenshotDir, { recursive: true })

// The whole virtual screen as the X server has it, once the page has painted
// twice more and the window has had time to show it (it lags under a loaded Xvfb).
const screenshot = async (name) => {
  await page.evaluate('new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))')
  await sleep(2000)
  const path = join(screenshotDir, name)
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'x11grab', '-i', process.env.DISPLAY, '-frames:v', '1', path])
  console.log(`screenshot: ${path}`)
  return path
}

// One confirmed space, "Family photos", in the session's HOME.
const home = process.env.HOME
const folder = join(home, 'Pictures', 'Family')
mkdirSync(folder, { recursive: true })
const settingsDir = join(home, 'Pictures', 'Corvanta Library', 'settings')
mkdirSync(settingsDir, { recursive: true })
const at = '2026-01-01T00:00:00Z'
const space = { id: 'space-a', name: 'Family photos', path: folder, created_at: at, updated_at: at }
writeFileSync(join(settingsDir, 'desktop-settings.json'), JSON.stringify({ backup_root: folder, backup_root_confirmed: true, backup_spaces: [space] }, null, 2))

const media = mkdtempSync(join(tmpdir(), 'corvanta-window-media-'))
const inspectorPort = await freePort()
const started = startProgram(program, inspectorPort)
const { child, ended } = started

let page
let failed = false
try {
  page = await connectInspector(inspectorPort)
  await interfaceStarted(page)
  const invoke = async (name, payload = {}) => {
    const [ok, reply] = await page.evaluate(bridgeCall(name, payload))
    if (!ok) throw new Error(`${name}: ${reply}`)
    return reply
  }

  const status = await waitFor(async () => (await invoke('backup_space_local_statuses')).find((entry) => entry.receiver_running), 'the receiver running')
  const invitation = await invoke('set_backup_space_pairing_invitation', { spaceId: 'space-a', active: true })
  const phone = await pairPhone(status.receiver_url, invitation.pairing_code)
  const photos = [0, 1, 2, 3].map((index) => makePhoto(media, index))
  const video = makeVideo(media)
  const files = [
    ...photos.map((photo, index) => ({ resource_id: `photo-${index}`, asset_id: `asset-${index}`, filename: photo.name, media_type: 'photo', content: photo.content })),
    { resource_id: 'video-1', asset_id: 'asset-video', filename: video.name, media_type: 'video', content: video.content },
  ]
  await uploadFiles(phone, files)

  // The photos view, through its tab.
  await waitFor(() => page.evaluate(`(() => {
    const tab = [...document.querySelectorAll('[role=tab]')].find((element) => /Photos and videos/.test(element.textContent))
    if (!tab || tab.disabled) return false
    tab.click()
    return document.documentElement.dataset.activeView === 'photos'
  })()`), 'the photos view')
  // Every photo's card ends with a decoded JPEG thumbnail.
  const thumbnails = await waitFor(async () => {
    const shown = await page.evaluate(`[...document.querySelectorAll('.resource-card')].map((card) => {
      const image = card.querySelector('img.resource-thumb__image')
      return { id: card.querySelector('[data-corvanta-resource-id]')?.dataset.corvantaResourceId, src: image?.src.slice(0, 23) ?? '', width: image?.naturalWidth ?? 0 }
    })`)
    const photoCards = shown.filter((card) => card.id?.startsWith('photo-'))
    return photoCards.length === photos.length && photoCards.every((card) => card.src === 'data:image/jpeg;base64,' && card.width > 0) && shown
  }, 'the photo thumbnails')
  console.log(`cards: ${JSON.stringify(thumbnails)}`)
  await screenshot('photos-window-grid.png')

  // The MP4: choosing its card loads the source the desktop grants, without playing.
  await page.evaluate(`(() => {
    window.__videoEvents = []
    for (const name of ['loadedmetadata', 'playing', 'error']) {
      document.addEventListener(name, (event) => {
        const video = event.target
        if (video instanceof HTMLVideoElement) window.__videoEvents.push({ name, src: video.getAttribute('src'), code: video.error?.code ?? null, time: video.currentTime, paused: video.paused })
      }, true)
    }
    document.querySelector('[data-corvanta-resource-id="video-1"]').click()
  })()`)
  const videoEvents = () => page.evaluate('window.__videoEvents')
  const first = (await waitFor(async () => (await videoEvents()).length > 0 && videoEvents(), 'the video to load or fail'))[0]
  const granted = await invoke('receiver_video_preview_source', { baseUrl: status.receiver_url, resourceId: 'video-1' })
  // The window's own loopback media origin, behind this run's token.
  assert.match(granted, /^http:\/\/127\.0\.0\.1:\d+\/asset\/[A-Za-z0-9_-]{43}\/%2F/)
  assert.equal(first.src, granted)
  assert.equal(first.name, 'loadedmetadata', JSON.stringify(first))
  assert.equal(first.paused, true, 'choosing the video played it')
  await page.evaluate(`document.querySelector('.resource-rail__play').click()`)
  const played = await waitFor(async () => {
    const events = await videoEvents()
    const failure = events.find((event) => event.name === 'error')
    if (failure) throw new Error(`the video failed: ${JSON.stringify(failure)}`)
    const time = await page.evaluate(`document.querySelector('.resource-rail__preview video')?.currentTime ?? 0`)
    return events.some((event) => event.name === 'playing') && time > 0.3 && { events, time }
  }, 'the video playing', 20000)
  console.log(`video: ${JSON.stringify(played)}`)
  await screenshot('photos-window-video.png')
} catch (error) {
  failed = true
  console.error(error)
  console.error(`program stderr (last part):\n${started.errors.slice(-4000)}`)
} finally {
  page?.close()
  child.kill('SIGTERM')
  const code = await Promise.race([ended, sleep(30000).then(() => 'timeout')])
  if (code === 'timeout') child.kill('SIGKILL')
  rmSync(media, { recursive: true, force: true })
  console.log(`program ended with ${code}`)
}
process.exit(failed ? 1 : 0)
