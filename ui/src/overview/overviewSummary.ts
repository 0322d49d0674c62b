// The overview's summary values and its recent activity, read from the space's
// status, the library summary and the receiver log lines.
import type { Key } from '../i18n/keys'
import type { InterfaceLanguage, TranslationParams } from '../i18n/translate'
import type { BackupSpaceLocalStatus } from '../types'

export function verifiedPercent(status: Pick<BackupSpaceLocalStatus, 'resource_count' | 'verified_resource_count'> | undefined): number {
  const total = status?.resource_count ?? 0
  if (total <= 0) return 0
  return Math.min(100, Math.round(((status?.verified_resource_count ?? 0) / total) * 100))
}

// Photos and videos from the summary's `media_counts`, else from loaded rows.
export function mediaCount(summary: Record<string, unknown> | undefined, kind: 'photo' | 'video', loadedRows: number): number {
  const counts = summary?.media_counts
  if (!counts || typeof counts !== 'object' || Array.isArray(counts)) return loadedRows
  const parts = kind === 'photo' ? ['photo', 'image'] : ['video']
  return Object.entries(counts as Record<string, unknown>).reduce((sum, [key, value]) => {
    const lowered = key.toLowerCase()
    return parts.some((part) => lowered.includes(part)) && typeof value === 'number' ? sum + value : sum
  }, 0)
}

export type ActivityKind = 'backup' | 'verification' | 'connection' | 'warning' | 'receiver'
export type ActivityTone = 'info' | 'warning' | 'danger'

export interface ActivityItem {
  key: string
  kind: ActivityKind
  time: string
  datetime: string
  tag: string
  message: string
  tone: ActivityTone
  index: number
}

export interface ActivityContext {
  status: BackupSpaceLocalStatus | undefined
  language: InterfaceLanguage
  deviceLabel: string
  translate: (text: Key, params?: TranslationParams) => string
}

const timeOfDay = /^\d{2}:\d{2}:\d{2}/

function readTime(line: string): { time: string; datetime: string; body: string } {
  const bracketed = /^\[([^\]]*)\]\s*/.exec(line)
  if (bracketed) {
    const text = bracketed[1] ?? ''
    const body = line.slice(bracketed[0].length)
    if (timeOfDay.test(text)) return { time: text.slice(0, 8), datetime: text, body }
    const parsed = Date.parse(text)
    if (Number.isFinite(parsed)) {
      const local = new Date(parsed)
      const pad = (n: number) => String(n).padStart(2, '0')
      return { time: `${pad(local.getHours())}:${pad(local.getMinutes())}:${pad(local.getSeconds())}`, datetime: text, body }
    }
    return { time: '--:--:--', datetime: text, body }
  }
  const leading = /^(\d{2}:\d{2}:\d{2})(?:\.\d+)?\s*/.exec(line)
  if (leading) return { time: leading[1] ?? '--:--:--', datetime: '', body: line.slice(leading[0].length) }
  return { time: '--:--:--', datetime: '', body: line }
}

const mediaName = /\b[A-Za-z0-9][A-Za-z0-9_@()+.-]*\.(?:heic|heif|jpg|jpeg|png|dng|raw|mov|mp4|m4v)\b/i
const countWord = /(\d[\d,]*)\s+(?:items?|resources?|files?|photos?|videos?)\b/i

function loopbackNoise(body: string): boolean {
  const loopback = /peer=(?:127\.0\.0\.1|::1|\[::1\])/.test(body)
  if (loopback && ['http_request', 'http_response', 'http_connection_closed'].some((word) => body.includes(word))) return true
  return body.includes('method=get') && ['/health', '/api/v1/library', '/api/v1/cleanup-events'].some((path) => body.includes(path))
}

const contains = (body: string, ...parts: string[]) => parts.some((part) => body.includes(part))

export function groupedCount(n: number, language: InterfaceLanguage): string {
  return n.toLocaleString(language === 'zh-Hans' ? 'zh-CN' : 'en-US')
}

const tags: Record<ActivityKind, Key> = {
  backup: 'Backup',
  verification: 'Verification',
  connection: 'Connection',
  warning: 'Warning',
  receiver: 'Receiver',
}

type Found = { kind: ActivityKind; tone: ActivityTone; message: string }

function classify(body: string, name: string | undefined, count: number, context: ActivityContext): Found | undefined {
  const t = context.translate
  const network =
    contains(body, 'networkmonitor', 'wifi.network.switched', 'wi-fi path changed', 'connection restored', 'http_request_error', 'connection reset', 'paused at confirmed byte offset') ||
    /waiting for (?:an )?(?:iphone )?retry/.test(body)
  if (network) {
    return {
      kind: 'warning',
      tone: contains(body, 'error', 'failed', 'paused') ? 'danger' : 'warning',
      message: name
        ? t('{name} needs retry after a local network interruption.', { name })
        : t('A local network interruption was detected. Corvanta will retry automatically.'),
    }
  }
  if (contains(body, 'verifyengine', 'sha256', 'sha-256', 'verification', 'hash_verified') || (/\/finish\b/.test(body) && body.includes('status=200'))) {
    return { kind: 'verification', tone: 'info', message: name ? t('{name} passed SHA-256 verification.', { name }) : t('One media item was received and verified.') }
  }
  if (body.includes('batch complete') || /(?:upload|backup)[_. ].*complete/.test(body)) {
    return {
      kind: 'backup',
      tone: 'info',
      message: count > 0 ? t('Completed backup of {count} items.', { count: groupedCount(count, context.language) }) : t('Backup batch completed successfully.'),
    }
  }
  if (contains(body, 'pairingservice', 'pair.device.connected', 'pair.session.paired', 'trusted session', 'handshake accepted', 'paired device') || /pair(?:ing)?[_. ].*success/.test(body)) {
    return { kind: 'connection', tone: 'info', message: t('{device} connected over local Wi-Fi.', { device: context.deviceLabel }) }
  }
  if (contains(body, 'receiver.chunk.received', 'received from local peer', 'upload lanes active', 'batch receiving', 'resource received')) {
    return { kind: 'backup', tone: 'info', message: name ? t('Receiving {name} from the iPhone.', { name }) : t('Receiving media from the iPhone.') }
  }
  if (contains(body, 'receiver advertised', 'listener started', 'receiver started') || /tcp \d+ ready/.test(body)) {
    return { kind: 'receiver', tone: 'info', message: t('The local receiver is ready for iPhone connections.') }
  }
  return undefined
}

export function activityOfLine(line: string, index: number, context: ActivityContext): ActivityItem | undefined {
  const { time, datetime, body } = readTime(line)
  const lowered = body.toLowerCase()
  if (loopbackNoise(lowered)) return undefined
  const name = mediaName.exec(body)?.[0]
  const count = Number((countWord.exec(body)?.[1] ?? '0').replace(/,/g, ''))
  const found = classify(lowered, name, count, context)
  if (!found) return undefined
  return { key: `${index}-${line}`, ...found, time, datetime, tag: context.translate(tags[found.kind]), index }
}

const preferred: ActivityKind[] = ['backup', 'verification', 'connection', 'warning']

export function recentActivity(lines: readonly string[], context: ActivityContext): ActivityItem[] {
  const items = lines.map((line, index) => activityOfLine(line, index, context)).filter((item): item is ActivityItem => item !== undefined)
  const taken: ActivityItem[] = []
  const add = (item: ActivityItem) => {
    if (!taken.some((other) => other.kind === item.kind && other.message === item.message)) taken.push(item)
  }
  for (const kind of preferred) {
    const first = items.find((item) => item.kind === kind)
    if (first) add(first)
  }
  for (const item of items) {
    if (taken.length >= 4) break
    if (!taken.includes(item)) add(item)
  }
  const status = context.status
  const t = context.translate
  const verified = status?.verified_resource_count ?? 0
  const count = groupedCount(verified, context.language)
  const fallbacks: [ActivityKind, boolean, () => string, string][] = [
    ['backup', verified > 0 && Boolean(status?.latest_upload_at), () => t('{count} items are safely stored in this backup space.', { count }), status?.latest_upload_at ?? ''],
    ['verification', verified > 0, () => t('{count} items passed integrity verification.', { count }), status?.latest_upload_at ?? ''],
    ['connection', Boolean(status?.device_id), () => t('{device} is paired and ready to reconnect automatically.', { device: context.deviceLabel }), status?.device_last_seen_at ?? ''],
    [
      'receiver',
      status?.receiver_running === true,
      () => (status?.receiver_port ? t('Receiver is listening on TCP {port}.', { port: status.receiver_port }) : t('The local receiver is ready for iPhone connections.')),
      '',
    ],
  ]
  let next = lines.length
  for (const [kind, applies, message, datetime] of fallbacks) {
    if (taken.length >= 4 || taken.some((item) => item.kind === kind) || !applies) continue
    const time = datetime ? readTime(`[${datetime}]`).time : ''
    taken.push({ key: `fallback-${kind}-${datetime || 'current'}`, kind, time, datetime, tag: t(tags[kind]), message: message(), tone: 'info', index: next })
    next += 1
  }
  return taken.sort((a, b) => a.index - b.index).slice(0, 4)
}
