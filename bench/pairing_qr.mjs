// The time of renderPairingQRCode for a 200-character pairing link: the median of
// 50 renders in chromium, after 5 to warm up. The module is bundled for the page
// with rolldown into a temporary folder.
//   node bench/pairing_qr.mjs
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { launchChromium, makeHome, uiDir } from '../tests/ui/browser_support.mjs'

const out = mkdtempSync(join(tmpdir(), 'corvanta-qr-bench-'))
const browserHome = makeHome()
try {
  execFileSync(join(uiDir, 'node_modules/.bin/rolldown'), [join(uiDir, 'src/pairing/pairingQR.ts'), '--format', 'iife', '--name', 'pairingQR', '--file', join(out, 'qr.js')], { cwd: uiDir, stdio: 'ignore' })
  const browser = await launchChromium(browserHome.env)
  const page = await browser.newPage()
  await page.setContent('<!doctype html><title>qr</title>')
  await page.addScriptTag({ content: readFileSync(join(out, 'qr.js'), 'utf8') })
  const link = `corvanta://pair?v=2&base_url=${encodeURIComponent('https://192.168.1.24:8765')}&tls_public_key_sha256=${'ab'.repeat(32)}&code=123456&expires_at=`
  const padded = link + encodeURIComponent('2026-12-26T19:40:00Z').padEnd(200 - link.length, '0')
  const times = await page.evaluate((text) => {
    const render = window.pairingQR.renderPairingQRCode
    for (let i = 0; i < 5; i += 1) render(text)
    const taken = []
    for (let i = 0; i < 50; i += 1) {
      const start = performance.now()
      if (!render(text).dataURL) throw new Error('no QR')
      taken.push(performance.now() - start)
    }
    return taken.sort((a, b) => a - b)
  }, padded)
  console.log(`renderPairingQRCode, ${padded.length}-character link: median ${times[25].toFixed(1)} ms, min ${times[0].toFixed(1)} ms, max ${times[49].toFixed(1)} ms (50 renders)`)
  await browser.close()
} finally {
  rmSync(out, { recursive: true, force: true })
  rmSync(browserHome.root, { recursive: true, force: true })
}
