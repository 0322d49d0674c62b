// Error texts: the redacted technical text, the plain-language message and the
// kind of issue an error stands for.
import type { Key } from '../i18n/keys'

export type IssueKind =
  | 'wifi-unreachable'
  | 'receiver-start'
  | 'receiver-port'
  | 'firewall'
  | 'pairing-expired'
  | 'duplicate-folder'
  | 'backup-volume-unmounted'
  | 'backup-volume-mismatch'
  | 'missing-folder'
  | 'missing-resource'
  | 'low-disk'
  | 'transfer-stalled'
  | 'verification-failed'
  | 'device-disconnected'
  | 'generic'

// The bridge rejects with a string; anything else thrown is read as text too.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message
  return String(error)
}

const run = `[^\\s"'<>),]+`

// Linux's user and removable-media roots besides the macOS ones; case-sensitive,
// and only as a whole first folder ("/homework/x" is not a home folder).
const localRoots = ['Users', 'Volumes', 'private/var', 'var/folders', 'home', 'root', 'media', 'run/media', 'mnt']

const redactions: readonly [RegExp, string | ((...groups: string[]) => string)][] = [
  [/bearer\s+[A-Za-z0-9._~+/=-]+/gi, 'Bearer [redacted]'],
  [/\b(token|auth[_-]?token|pairing[_-]?code)(["'\s:=]+)[^"',\s}]+/gi, (_, name = '', separators = '') => `${name}${separators}[redacted]`],
  [new RegExp(`https?://${run}`, 'gi'), '[receiver-url]'],
  [new RegExp(`file://${run}`, 'gi'), '[local-path]'],
  [new RegExp(`\\b[A-Za-z]:[/\\\\]${run}`, 'g'), '[local-path]'],
  [new RegExp(`\\\\\\\\[^\\\\\\s"'<>),]+\\\\${run}`, 'g'), '[local-path]'],
  [new RegExp(`(?<![\\w./~-])/(?:${localRoots.join('|')})/${run}`, 'g'), '[local-path]'],
  [/\b[0-9a-f]{64}\b/gi, '[sha256]'],
]

export function redactError(error: unknown): string {
  let text = errorText(error)
  for (const [pattern, replacement] of redactions) {
    text = typeof replacement === 'string' ? text.replace(pattern, replacement) : text.replace(pattern, replacement)
  }
  return text.length > 700 ? `${text.slice(0, 700)}...` : text
}

export const defaultErrorMessage: Key = 'Corvanta could not complete that action.'

const friendlyMessages: readonly [string, Key][] = [
  ['pairing code is required', 'Enter the receiver pairing code before authorizing this desktop session.'],
  ['receiver url is invalid', 'Use a localhost, private LAN, or .local receiver URL.'],
  ['receiver url must start with', 'Receiver URL must start with http:// or https://.'],
  ['receiver url must use localhost', 'Use a localhost, private LAN, or .local receiver URL.'],
  ['desktop ui is not authorized', 'The local backup connection expired. Reconnect this backup space and try again.'],
  ['different receiver url', 'Corvanta was connected to another backup space. Reopen this backup space and try again.'],
  ['outside the known corvanta backup library', 'Corvanta only opens files inside the known backup library.'],
  ['backup spaces must use different folders', 'Backup spaces cannot reuse the same folder.'],
  ['path does not exist', 'The selected backup path is no longer available on this computer.'],
  [
    'unable to bind native receiver port',
    'Another Corvanta Desktop receiver is already using this backup-space port. Close the other Corvanta window, then reopen this backup space.',
  ],
  ['no receiver port is available', 'All Corvanta receiver ports are busy. Close other Corvanta Desktop windows before pairing.'],
  [
    'receiver request failed',
    'Receiver is not reachable. Check that Corvanta Desktop and the iPhone are on the same local network.',
  ],
  ['receiver json was invalid', 'Receiver returned unreadable data. Refresh the receiver and try again.'],
]

// The English key of the plain-language message; the caller translates it.
export function friendlyError(error: unknown): Key {
  const text = errorText(error).toLowerCase()
  return friendlyMessages.find(([part]) => text.includes(part))?.[1] ?? defaultErrorMessage
}

const has = (text: string, ...parts: string[]) => parts.some((part) => text.includes(part))

export function classifyError(error: unknown): IssueKind {
  const text = errorText(error).toLowerCase()
  if (has(text, 'backup spaces must use different folders', 'already used')) return 'duplicate-folder'
  if (has(text, 'path does not exist', 'folder is missing', 'no such file')) return 'missing-folder'
  if (has(text, 'unable to bind native receiver port', 'no receiver port is available', 'address already in use')) {
    return 'receiver-port'
  }
  // Linux says "permission denied" for every refused file; only a refused
  // connection is the firewall's.
  if (has(text, 'firewall', 'connection refused')) return 'firewall'
  if (text.includes('permission denied') && has(text, 'receiver request failed', 'connect')) return 'firewall'
  if (text.includes('pairing') && has(text, 'expired', 'invalid code')) return 'pairing-expired'
  if (has(text, 'no space', 'disk full', 'insufficient storage')) return 'low-disk'
  // "sha" alone would match "share" and "/home/shane".
  if (/sha[-\d]/.test(text) || has(text, 'checksum', 'verification', 'hash mismatch')) return 'verification-failed'
  if (has(text, 'disconnected', 'device unavailable')) return 'device-disconnected'
  if (has(text, 'stalled', 'timed out', 'timeout')) return 'transfer-stalled'
  if (has(text, 'receiver request failed', 'not reachable', 'network')) return 'wifi-unreachable'
  return 'generic'
}
