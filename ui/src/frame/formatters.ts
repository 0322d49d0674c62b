// Number, size, time and path texts that every view shows.
import { translateText, type InterfaceLanguage } from '../i18n/translate'

const byteUnits = ['B', 'KB', 'MB', 'GB', 'TB'] as const

export function formatBytes(n: number): string {
  if (!(n > 0)) return '0 B'
  let value = n
  let unit = 0
  while (value >= 1024 && unit < byteUnits.length - 1) {
    value /= 1024
    unit += 1
  }
  const digits = value >= 10 || unit === 0 ? 0 : 1
  return `${value.toFixed(digits)} ${byteUnits[unit]}`
}

function decimalAmount(value: number): string {
  return Math.abs(value - Math.round(value)) < 0.05 ? Math.round(value).toFixed(0) : value.toFixed(1)
}

export function formatDecimalStorage(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return '0 GB'
  const gigabytes = n / 1e9
  if (gigabytes < 0.1) return formatBytes(n)
  if (gigabytes >= 1000) return `${decimalAmount(gigabytes / 1000)} TB`
  return `${decimalAmount(gigabytes)} GB`
}

export function formatSpeed(bytesPerSecond: number): string {
  if (!Number.isFinite(bytesPerSecond) || bytesPerSecond <= 0) return '0.0 M/s'
  const megabytes = bytesPerSecond / 1048576
  return `${megabytes.toFixed(megabytes >= 10 ? 0 : 1)} M/s`
}

export function formatDuration(seconds: number, language: InterfaceLanguage): string {
  if (!Number.isFinite(seconds) || seconds <= 0) return translateText('under 1 min', language)
  if (seconds < 60) return translateText('{seconds}s', language, { seconds: Math.max(1, Math.round(seconds)) })
  const totalMinutes = Math.round(seconds / 60)
  if (totalMinutes < 60) return translateText('{minutes}m', language, { minutes: totalMinutes })
  const hours = Math.floor(totalMinutes / 60)
  const minutes = totalMinutes % 60
  if (minutes === 0) return translateText('{hours}h', language, { hours })
  return translateText('{hours}h {minutes}m', language, { hours, minutes })
}

const timestampLocales: Record<InterfaceLanguage, { locale: string; hour12: boolean }> = {
  en: { locale: 'en-US', hour12: true },
  'zh-Hans': { locale: 'zh-CN', hour12: false },
  'zh-Hant': { locale: 'zh-TW', hour12: false },
}

export function formatTimestamp(text: string, language: InterfaceLanguage): string {
  const time = Date.parse(text)
  if (Number.isNaN(time)) return text
  const { locale, hour12 } = timestampLocales[language]
  return new Intl.DateTimeFormat(locale, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit', hour12 }).format(time)
}

export function formatCount(n: number, language: InterfaceLanguage): string {
  const value = Number.isFinite(n) ? Math.max(0, Math.round(n)) : 0
  return new Intl.NumberFormat(language === 'zh-Hans' ? 'zh-CN' : 'en').format(value)
}

export function percentOf(part: number, total: number): number {
  if (!(part > 0) || !(total > 0)) return 0
  return Math.min(100, Math.max(0, Math.round((part / total) * 100)))
}

function pathParts(path: string): string[] {
  return path.split(/[/\\]/).filter((part) => part !== '')
}

export function locationLabel(path: string, language: InterfaceLanguage): string {
  const parts = pathParts(path)
  if (parts.length === 0) return translateText('No folder selected', language)
  return parts.slice(-2).join('/')
}

export function lastPathSegment(path: string, language: InterfaceLanguage): string {
  return pathParts(path).at(-1) ?? translateText('Not available', language)
}

// The part of a path inside a home folder ("/home/NAME/" on Linux, "/Users/NAME/"
// on a Mac), backslashes read as slashes; undefined for a path outside one.
export function homeRelativePath(path: string): string | undefined {
  return /^\/(?:home|Users)\/[^/]+\/(.*)$/.exec(path.trim().replace(/\\/g, '/'))?.[1]
}

// "~/" stands only for the home folder: a path elsewhere (another disk) shows its
// last three parts after ".../", never a "~/" folder that does not exist.
export function tildePathLabel(path: string, language: InterfaceLanguage): string {
  const trimmed = path.trim()
  if (trimmed.startsWith('~/')) return trimmed
  const parts = pathParts(trimmed)
  if (parts.length === 0) return translateText('Run checks to resolve path', language)
  const home = homeRelativePath(trimmed)
  if (home !== undefined) return `~/${pathParts(home).join('/')}`
  return `.../${parts.slice(-3).join('/')}`
}
