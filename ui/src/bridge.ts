// The one way from the web content to native code: a named command with a JSON
// payload. It resolves with the command's JSON reply, or rejects with its error
// text as a string.
//
// Inside the window the call goes to the shell's script message handler, whose
// reply is a value: [true, reply] or [false, error text]. On the loopback
// development host it is a POST to /invoke/{name}.

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> }
  }
}

const handlerName = 'corvanta'

function windowHandler(): MessageHandler | undefined {
  return window.webkit?.messageHandlers?.[handlerName]
}

function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason
  if (reason instanceof Error) return reason.message
  return String(reason)
}

async function invokeInWindow<T>(handler: MessageHandler, name: string, payload: Record<string, unknown>): Promise<T> {
  let reply: unknown
  try {
    reply = await handler.postMessage({ command: name, payload })
  } catch (reason) {
    throw errorText(reason)
  }
  if (!Array.isArray(reply) || reply.length !== 2) throw `unexpected reply to ${name}`
  if (reply[0] !== true) throw errorText(reply[1])
  return reply[1] as T
}

async function invokeOnDevHost<T>(name: string, body: string): Promise<T> {
  const response = await fetch(`/invoke/${encodeURIComponent(name)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    credentials: 'same-origin',
    body,
  })
  const text = await response.text()
  if (response.ok) return JSON.parse(text) as T
  let failure: unknown = text
  try {
    failure = JSON.parse(text)
  } catch {
    // not JSON: the host's own refusal, passed on as it came
  }
  throw typeof failure === 'string' ? failure : `${response.status} ${text}`
}

export function invoke<T = unknown>(name: string, payload: Record<string, unknown> = {}): Promise<T> {
  const handler = windowHandler()
  return handler ? invokeInWindow<T>(handler, name, payload) : invokeOnDevHost<T>(name, JSON.stringify(payload))
}

// Whether the page has a native end: the window's message handler, or the loopback
// development host that serves these assets over plain HTTP. A page with neither
// calls nothing.
export function hasNativeEnd(): boolean {
  if (windowHandler()) return true
  return location.protocol === 'http:' && ['127.0.0.1', 'localhost'].includes(location.hostname)
}
