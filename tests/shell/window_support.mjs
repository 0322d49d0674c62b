// What the node tests of the real window share: waiting, a free loopback port,
// and the program started with WebKit's remote inspector on such a port.
import { spawn } from 'node:child_process'
import { createServer } from 'node:net'

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// The first truthy value of `condition`, polled every 250 ms for `timeout` ms.
export async function waitFor(condition, what, timeout = 30000) {
  const end = Date.now() + timeout
  let last
  for (;;) {
    last = await condition()
    if (last) return last
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await sleep(250)
  }
}

export const freePort = () =>
  new Promise((resolve, reject) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
    server.once('error', reject)
  })

// The program with its page inspectable on `inspectorPort`: the child, the last
// part of its stderr, and a promise of its exit code (or signal name).
export function startProgram(program, inspectorPort) {
  // The program's own leaks are the window tests' business; here the page is.
  const child = spawn(program, [], {
    env: { ...process.env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorPort}`, LSAN_OPTIONS: 'detect_leaks=0' },
    stdio: ['ignore', 'ignore', 'pipe'],
  })
  const started = { child, errors: '' }
  child.stderr.on('data', (part) => (started.errors = (started.errors + part).slice(-20000)))
  started.ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)))
  return started
}

// A command through the window's own bridge: [true, reply] or [false, error].
export function bridgeCall(name, payload = {}) {
  return `window.webkit.messageHandlers.corvanta.postMessage(${JSON.stringify({ command: name, payload })})`
}

// Until the interface has started in the page.
export const interfaceStarted = (page) =>
  waitFor(() => page.evaluate("document.documentElement.dataset.presentationState !== undefined && document.documentElement.dataset.presentationState !== 'starting'"), 'the interface to start')
