// Reading receiver log lines into table entries, and the panel's filters.
import { radioKeyIndex } from '../components/radioGroup'

export type LogLevel = 'INFO' | 'WARN' | 'ERROR' | 'DEBUG'
export type LevelFilter = 'all' | LogLevel

export interface LogEntry {
  id: string
  time: string
  level: LogLevel
  source: string
  message: string
}

export type LogTag = 'verify' | 'retry' | 'failed' | 'connection' | 'receive' | 'warning' | 'debug' | 'info'

export const levelChoices: readonly LevelFilter[] = ['all', 'INFO', 'WARN', 'ERROR', 'DEBUG']

const clockTime = /^\d{2}:\d{2}:\d{2}(?:\.\d+)?$/
const structuredLine = /^(\d{2}:\d{2}:\d{2}(?:\.\d+)?)\s+(TRACE|DEBUG|INFO|WARN|WARNING|ERROR)\s+(\S+)(?:\s+(.*))?$/s
const receiverLine = /^\[([^\]]+)\]\s+([A-Za-z0-9_.-]+)\s*(.*)$/s

// Letters, digits and "_" join a word: "tls_handshake_failed" is one word. Each
// level's words are matched as whole words in one pass over the lowercased text.
const wordPattern = (list: string[]) => new RegExp(`(?<![\\p{L}\\p{N}_])(?:${list.join('|')})(?![\\p{L}\\p{N}_])`, 'u')
const errorWords = wordPattern(['error', 'failed', 'failure', 'denied', 'rejected', 'panic'])
const warningWords = wordPattern(['warn', 'warning', 'retry', 'jitter', 'timeout', 'attention'])
const debugWords = wordPattern(['debug', 'trace'])
const words = (text: string) => text.toLowerCase().match(/[\p{L}\p{N}_]+/gu) ?? []

function inferLevel(source: string, message: string): LogLevel {
  const text = `${source} ${message}`.toLowerCase()
  if (errorWords.test(text)) return 'ERROR'
  if (warningWords.test(text)) return 'WARN'
  if (debugWords.test(text)) return 'DEBUG'
  return 'INFO'
}

// One formatter for every line: building one per call costs more than the rest of
// a poll tick's parsing. Its texts are kept by stamp, since the lines of one poll
// share most stamps with the last poll's (the cache starts over when it is full).
let clockFormat: Intl.DateTimeFormat | undefined
const clockTexts = new Map<string, string>()
const clockTextsKept = 4096

export function displayTime(text: string): string {
  if (clockTime.test(text)) return text
  const known = clockTexts.get(text)
  if (known !== undefined) return known
  const time = new Date(text)
  if (Number.isNaN(time.getTime())) return text
  clockFormat ??= new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' })
  const shown = `${clockFormat.format(time)}.${String(time.getMilliseconds()).padStart(3, '0')}`
  if (clockTexts.size >= clockTextsKept) clockTexts.clear()
  clockTexts.set(text, shown)
  return shown
}

export function displaySource(source: string): string {
  const dot = source.indexOf('.')
  if (dot <= 0 || dot === source.length - 1) return source
  return `${source.slice(0, dot)} · ${source.slice(dot + 1)}`
}

export function readLogLine(line: string, id: string): LogEntry {
  const structured = structuredLine.exec(line)
  if (structured) {
    const [, time = '', word, source = '', message = ''] = structured
    const level: LogLevel = word === 'WARNING' ? 'WARN' : word === 'TRACE' ? 'DEBUG' : (word as LogLevel)
    return { id, time: displayTime(time), level, source: displaySource(source), message }
  }
  const stamped = receiverLine.exec(line)
  if (stamped) {
    const [, time = '', event = '', message = ''] = stamped
    return { id, time: displayTime(time), level: inferLevel(event, message), source: displaySource(event), message }
  }
  return { id, time: '--:--:--', level: inferLevel('Corvanta', line), source: 'Corvanta', message: line }
}

// Reads each poll's lines into entries for one table. A line that the previous poll
// also had keeps its entry, object and key alike, so the table leaves its row alone
// and it is not parsed again; the n-th copy of a repeated line is matched with the
// n-th copy. A new line takes the key of a line that left, in order, so a poll that
// replaces every line patches the rows in place instead of building new ones.
export function createLogLineReader(): (lines: readonly string[]) => LogEntry[] {
  let previous = new Map<string, LogEntry>()
  let fresh = 0
  return (lines) => {
    const copies = new Map<string, number>()
    const keys = lines.map((line) => {
      const copy = copies.get(line) ?? 0
      copies.set(line, copy + 1)
      return copy === 0 ? line : `${copy}\u0000${line}`
    })
    const kept = keys.map((key) => previous.get(key))
    const stays = new Set(kept)
    const freed = [...previous.values()].filter((entry) => !stays.has(entry)).map((entry) => entry.id)
    let reused = 0
    const entries = kept.map((entry, index) => entry ?? readLogLine(lines[index] ?? '', freed[reused++] ?? `line-${fresh++}`))
    previous = new Map(keys.map((key, index) => [key, entries[index]!]))
    return entries
  }
}

export function levelCounts(entries: readonly LogEntry[]): Record<LogLevel, number> {
  const counts: Record<LogLevel, number> = { INFO: 0, WARN: 0, ERROR: 0, DEBUG: 0 }
  for (const entry of entries) counts[entry.level] += 1
  return counts
}

export function filterEntries(entries: readonly LogEntry[], level: LevelFilter, search: string): LogEntry[] {
  const needle = search.trim().toLowerCase()
  return entries.filter(
    (entry) =>
      (level === 'all' || entry.level === level) &&
      (needle === '' || `${entry.time} ${entry.level} ${entry.source} ${entry.message}`.toLowerCase().includes(needle)),
  )
}

export function visibleEntries(filtered: readonly LogEntry[], maxLines?: number): LogEntry[] {
  return typeof maxLines === 'number' && maxLines > 0 ? filtered.slice(0, maxLines) : [...filtered]
}

export function compactTag(entry: LogEntry): LogTag {
  const text = `${entry.source} ${entry.message}`.toLowerCase()
  const list = words(text)
  const begins = (prefix: string) => list.some((word) => word.startsWith(prefix))
  const ends = (suffix: string) => list.some((word) => word.endsWith(suffix))
  if (begins('verify') || /sha-?256/.test(text) || ends('checksum')) return 'verify'
  if (begins('retry') || text.includes('resume') || text.includes('jitter') || ends('timeout')) return 'retry'
  if (entry.level === 'ERROR' || begins('failed') || ends('failure')) return 'failed'
  if (begins('pair') || text.includes('device.connect') || ends('session')) return 'connection'
  if (begins('receiver') || text.includes('chunk') || text.includes('upload') || ends('backup')) return 'receive'
  if (entry.level === 'WARN') return 'warning'
  if (entry.level === 'DEBUG') return 'debug'
  return 'info'
}

// The next level choice for a key of the radio group, or undefined for other keys.
export function levelChoiceForKey(current: LevelFilter, key: string): LevelFilter | undefined {
  const index = radioKeyIndex(key, levelChoices.indexOf(current), levelChoices.length)
  return index === undefined ? undefined : levelChoices[index]
}

// "Follow latest": whether a scroll event means new content (scroll down again) or
// the user scrolled away (stop following).
export interface ScrollSnapshot {
  container: unknown
  contentHeight: number
  viewportHeight: number
}

export function scrollDecision(
  snapshot: ScrollSnapshot | undefined,
  current: ScrollSnapshot,
  scrollTop: number,
): 'follow' | 'stop' | 'keep' {
  if (
    !snapshot ||
    snapshot.container !== current.container ||
    snapshot.contentHeight !== current.contentHeight ||
    snapshot.viewportHeight !== current.viewportHeight
  ) {
    return 'follow'
  }
  return current.contentHeight - current.viewportHeight - scrollTop > 12 ? 'stop' : 'keep'
}
