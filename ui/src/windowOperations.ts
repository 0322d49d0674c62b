// Window operations of the undecorated window: a message kind of their own beside
// the command calls. Inside the window they go to the shell's message handler; on
// the development host to /__dev/window/{operation}, which records them.
export type WindowOperation = 'minimize' | 'toggle-maximize' | 'close' | 'start-dragging' | 'sync-theme'

export async function windowOperation(operation: WindowOperation): Promise<void> {
  const handler = window.webkit?.messageHandlers?.corvanta
  if (handler) {
    const reply = await handler.postMessage({ window: operation })
    if (Array.isArray(reply) && reply[0] !== true) throw reply[1]
    return
  }
  const response = await fetch(`/__dev/window/${operation}`, { method: 'POST', credentials: 'same-origin' })
  if (!response.ok) throw `${response.status} ${await response.text()}`
}
