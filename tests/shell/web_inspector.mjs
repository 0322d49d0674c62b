// A small client of WebKit's remote inspector, which a program started with
// WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:PORT serves over a WebSocket: enough to
// run a script in the real window's page and read its value. The page target
// speaks through the Target domain's wrapped messages.
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const uiDir = join(dirname(fileURLToPath(import.meta.url)), '../../ui')
// playwright-core, which the browser tests use already, carries a WebSocket client.
const { ws: WebSocket } = createRequire(join(uiDir, 'package.json'))('playwright-core/lib/utilsBundle')

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// Connects to the first inspectable page of the server on 127.0.0.1:`port`,
// retrying until `timeoutMs` has passed (the program may still be starting).
export async function connectInspector(port, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs
  for (;;) {
    try {
      const listing = await (await fetch(`http://127.0.0.1:${port}/`)).text()
      const path = listing.match(/\/socket\/\d+\/\d+\/WebPage/)?.[0]
      if (path) return await openPage(`ws://127.0.0.1:${port}${path}`)
    } catch (error) {
      if (Date.now() > end) throw error
    }
    if (Date.now() > end) throw new Error(`no inspectable page on port ${port}`)
    await sleep(250)
  }
}

function openPage(url) {
  const socket = new WebSocket(url)
  const pending = new Map()
  let nextId = 0
  let targetId
  let targetReady
  const ready = new Promise((resolve) => (targetReady = resolve))
  socket.on('message', (data) => {
    const message = JSON.parse(String(data))
    if (message.method === 'Target.targetCreated' && message.params.targetInfo.type === 'page') {
      targetId = message.params.targetInfo.targetId
      targetReady()
    }
    if (message.method !== 'Target.dispatchMessageFromTarget') return
    const inner = JSON.parse(message.params.message)
    const waiter = pending.get(inner.id)
    if (!waiter) return
    pending.delete(inner.id)
    if (inner.error) waiter.reject(new Error(inner.error.message))
    else waiter.resolve(inner.result)
  })
  const send = (method, params) =>
    new Promise((resolve, reject) => {
      nextId += 1
      pending.set(nextId, { resolve, reject })
      const message = JSON.stringify({ id: nextId, method, params })
      socket.send(JSON.stringify({ id: nextId, method: 'Target.sendMessageToTarget', params: { targetId, message } }))
    })
  return new Promise((resolve, reject) => {
    socket.once('error', reject)
    socket.once('open', async () => {
      await ready
      resolve({
        // The value of `expression` in the page (a promise is awaited), as JSON
        // allows; a thrown error rejects with its text.
        async evaluate(expression) {
          let result = await send('Runtime.evaluate', { expression, returnByValue: false })
          // WebKit's evaluate does not wait for a promise: awaitPromise does.
          if (!result.wasThrown && result.result.subtype === 'promise' || result.result.className === 'Promise') {
            result = await send('Runtime.awaitPromise', { promiseObjectId: result.result.objectId, returnByValue: true })
          } else if (!result.wasThrown && result.result.objectId) {
            result = await send('Runtime.callFunctionOn', { objectId: result.result.objectId, functionDeclaration: 'function () { return this }', returnByValue: true })
          }
          if (result.wasThrown) throw new Error(`page script failed: ${result.result?.description ?? JSON.stringify(result.result)}`)
          return result.result.value
        },
        close: () => socket.close(),
      })
    })
  })
}
