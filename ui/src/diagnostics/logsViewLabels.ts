// Path and time labels of the logs view, and where a space's log lines and files
// are.
import { translateText, type InterfaceLanguage } from '../i18n/translate'
import { formatTimestamp, homeRelativePath } from '../frame/formatters'
import type { BackupSpace, BackupSpaceLocalStatus } from '../types'
import type { RecentLogs } from './records'

const slashes = (path: string) => path.trim().replace(/\\/g, '/')
const parts = (path: string) => path.split(/[/\\]/).filter((part) => part !== '')

// The Linux home ("/home/NAME/") and the macOS one both read "~/".
export function homeShortPath(path: string, language: InterfaceLanguage): string {
  const text = slashes(path)
  if (text === '') return translateText('No folder selected', language)
  const home = homeRelativePath(text)
  if (home !== undefined) return `~/${home}`
  const segments = parts(text)
  if (segments.length > 2) return `.../${segments.slice(-2).join('/')}`
  return text
}

export function logPathLabel(path: string, language: InterfaceLanguage): string {
  const segments = parts(path)
  if (segments.length === 0) return translateText('Not available', language)
  return `.../${segments.slice(-3).join('/')}`
}

export function todayTimeLabel(time: string | undefined, language: InterfaceLanguage, now = new Date()): string {
  const parsed = new Date(time ?? '')
  if (!time || Number.isNaN(parsed.getTime())) return translateText('Not loaded', language)
  const sameDay =
    parsed.getFullYear() === now.getFullYear() && parsed.getMonth() === now.getMonth() && parsed.getDate() === now.getDate()
  if (!sameDay) return formatTimestamp(time, language)
  const clock = parsed.toLocaleTimeString(language === 'zh-Hans' ? 'zh-CN' : 'en-US', {
    hour: '2-digit',
    minute: '2-digit',
    hourCycle: 'h23',
  })
  return translateText('Today {time}', language, { time: clock })
}

// The volume a backup folder lies on, by its mount path: macOS volumes and the
// Linux removable-media mounts name their label; anything else is the backup drive.
export function volumeLabel(path: string, language: InterfaceLanguage): string {
  const mounted = /^\/(?:Volumes|mnt|(?:run\/)?media\/[^/]+)(?:\/([^/]*))?(?:\/|$)/.exec(slashes(path))
  if (!mounted) return translateText('Backup drive', language)
  return mounted[1] || translateText('Backup volume', language)
}

export function logsFolderPath(space: Pick<BackupSpace, 'path'>): string {
  return `${space.path.replace(/[/\\]+$/, '')}/.corvanta/logs`
}

export function receiverLogPathFor(space: Pick<BackupSpace, 'path'>, status: BackupSpaceLocalStatus | undefined): string {
  return status?.receiver_log_path || `${logsFolderPath(space)}/receiver.log`
}

export function recentLogLinesFor(
  space: Pick<BackupSpace, 'id'>,
  windows: Readonly<Record<string, RecentLogs>>,
  status: BackupSpaceLocalStatus | undefined,
): readonly string[] {
  return windows[space.id]?.lines ?? status?.receiver_log_lines ?? []
}
