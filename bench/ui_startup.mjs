// The start-up benchmark's body; bench/ui_startup.sh builds what it needs.
//   node bench/ui_startup.mjs DEV_HOST_PROGRAM UI_DIST_DIR
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { join, extname } from 'node:path'
import { brotliCompressSync } from 'node:zlib'
import { launchChromium, makeHome, startDevHost, uiDir } from '../tests/ui/browser_support.mjs'

const [devHostProgram, distDir] = process.argv.slice(2)
const loads = 20

function brotliSize(path) {
  return brotliCompressSync(readFileSync(path)).length
}

function scriptSizes(dist) {
  const assets = join(dist, 'assets')
  const find = (prefix) => join(assets, readdirSync(assets).find((name) => name.startsWith(prefix) && name.endsWith('.js')))
  return { boot: brotliSize(find('index-')), application: brotliSize(find('App-')), settings: brotliSize(find('DesktopSettingsPanel-')) }
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]
}

// A page of its own that loads `url` afresh and reads its first-render mark.
async function loader(browser, loginURL, url) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } })
  const page = await context.newPage()
  await page.goto(loginURL)
  return {
    async load() {
      await page.goto(url)
      const handle = await page.waitForFunction(() => performance.getEntriesByName('corvanta-first-render')[0]?.startTime)
      return handle.jsonValue()
    },
    close: () => context.close(),
  }
}

// An empty Vue page with the same Vite configuration, marking its first frame the same way.
async function buildEmptyPage() {
  const root = join(uiDir, 'node_modules', '.corvanta-bench-empty')
  rmSync(root, { recursive: true, force: true })
  mkdirSync(join(root, 'src'), { recursive: true })
  writeFileSync(join(root, 'index.html'), '<!doctype html><html><head><script type="module" src="./src/main.ts"></script></head><body><div id="app"></div></body></html>')
  writeFileSync(join(root, 'src', 'main.ts'), "import { createApp } from 'vue'\nimport('./App.vue').then((m) => createApp(m.default).mount('#app'))\n")
  writeFileSync(
    join(root, 'src', 'App.vue'),
    '<script setup lang="ts">\nimport { onMounted } from \'vue\'\nonMounted(() => requestAnimationFrame(() => performance.mark(\'corvanta-first-render\')))\n</script>\n<template><div>empty</div></template>\n',
  )
  const { build } = await import(join(uiDir, 'node_modules', 'vite', 'dist', 'node', 'index.js'))
  const vue = (await import(join(uiDir, 'node_modules', '@vitejs', 'plugin-vue', 'dist', 'index.mjs'))).default
  await build({
    root,
    configFile: false,
    logLevel: 'warn',
    plugins: [vue()],
    base: './',
    build: { outDir: join(root, 'dist'), emptyOutDir: true, modulePreload: { polyfill: false } },
  })
  return join(root, 'dist')
}

function serveStatic(dir) {
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css' }
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://127.0.0.1').pathname
    try {
      const body = readFileSync(join(dir, path === '/' ? 'index.html' : path))
      response.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'text/html; charset=utf-8' })
      response.end(body)
    } catch {
      response.writeHead(404)
      response.end()
    }
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)))
}

const space = (n) => ({ id: `space-${n}`, name: `Space ${n}`, path: `/nonexistent/space-${n}`, created_at: '2026-01-01T00:00:00Z', updated_at: '2026-01-01T00:00:00Z' })
const home = makeHome({ backup_spaces: [1, 2, 3].map(space), start_receiver_on_open: true })
const host = await startDevHost(devHostProgram, home.env)
const browserHome = makeHome()
const browser = await launchChromium(browserHome.env)
let server
try {
  const sizes = scriptSizes(distDir)
  console.log(`brotli bytes: boot ${sizes.boot}, application ${sizes.application}, initial ${sizes.boot + sizes.application} (budget 256000), settings ${sizes.settings}`)
  const emptyDist = await buildEmptyPage()
  server = await serveStatic(emptyDist)
  const emptyURL = `http://127.0.0.1:${server.address().port}/index.html`
  const frame = await loader(browser, `${host.url}/__dev/login?token=${host.token}`, `${host.url}/index.html`)
  const bare = await loader(browser, emptyURL, emptyURL)
  // One load of each in turn, so that both sides see the same machine.
  const ours = []
  const empty = []
  for (let i = 0; i < loads; i += 1) {
    ours.push(await frame.load())
    empty.push(await bare.load())
  }
  await frame.close()
  await bare.close()
  const p = (values, q) => percentile(values, q).toFixed(1)
  console.log(`first render, Corvanta frame (3 spaces): p50 ${p(ours, 50)} ms, p95 ${p(ours, 95)} ms over ${loads} loads`)
  console.log(`first render, empty Vite + Vue page: p50 ${p(empty, 50)} ms, p95 ${p(empty, 95)} ms over ${loads} loads`)
  console.log(
    `first_render_p50_ms=${p(ours, 50)} first_render_p95_ms=${p(ours, 95)} empty_p50_ms=${p(empty, 50)} empty_p95_ms=${p(empty, 95)} ` +
      `first_render_p95_vs_empty=${(percentile(ours, 95) / percentile(empty, 95)).toFixed(2)} initial_script_brotli_bytes=${sizes.boot + sizes.application}`,
  )
} finally {
  server?.close()
  await browser.close()
  host.child.kill('SIGTERM')
  rmSync(home.root, { recursive: true, force: true })
  rmSync(browserHome.root, { recursive: true, force: true })
  rmSync(join(uiDir, 'node_modules', '.corvanta-bench-empty'), { recursive: true, force: true })
}
