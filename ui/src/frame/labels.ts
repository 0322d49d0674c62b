// Device and receiver labels of a backup space, from its local status.
import { translateText, type InterfaceLanguage } from '../i18n/translate'
import type { BackupSpaceLocalStatus, ReportedDeviceInfo } from '../types'
import { formatTimestamp } from './formatters'

type Status = BackupSpaceLocalStatus | undefined

function present(value: unknown): string | undefined {
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : undefined
}

function info(status: Status): ReportedDeviceInfo {
  const value = status?.device_info
  return value !== null && typeof value === 'object' ? value : {}
}

export const spaceHasPairedDevice = (status: Status) => (status?.device_count ?? 0) > 0
export const spaceDeviceConnected = (status: Status) => status?.device_connected === true
export const spaceDeviceID = (status: Status) => present(status?.device_id) ?? ''

export function spaceDeviceLabel(status: Status, language: InterfaceLanguage): string {
  const name = present(status?.device_name)
  if (name) return name
  const count = status?.device_count ?? 0
  if (count > 0) return translateText('{count} trusted device(s)', language, { count })
  return translateText('No trusted iOS device', language)
}

export function reportedModelLabel(device: ReportedDeviceInfo, fallback: unknown, fallbackDefault: string): string {
  return (
    present(device.model) ??
    present(fallback) ??
    present(device.localized_model) ??
    present(device.model_identifier) ??
    fallbackDefault
  )
}

export function reportedSystemLabel(device: ReportedDeviceInfo, fallback: unknown, fallbackDefault: string): string {
  const name = present(device.system_name)
  const version = present(device.system_version)
  if (name && version) return `${name} ${version}`
  return name ?? version ?? present(fallback) ?? fallbackDefault
}

// What follows a device's name on its line: the model, unless the name already
// ends with it ("Test iPhone" of an "iPhone"), then the system, joined by " · ".
export function deviceDetailLabel(name: string, model: string, system: string): string {
  const named = name.trim().toLowerCase()
  const shown = model.trim()
  const ending = shown.toLowerCase()
  const repeats = ending !== '' && (named === ending || named.endsWith(` ${ending}`))
  return [repeats ? '' : shown, system.trim()].filter((part) => part !== '').join(' · ')
}

export const spaceDeviceModel = (status: Status, language: InterfaceLanguage) =>
  reportedModelLabel(info(status), status?.device_model, translateText('Model not reported', language))

export const spaceDeviceSystem = (status: Status, language: InterfaceLanguage) =>
  reportedSystemLabel(info(status), status?.device_system_label, translateText('System not reported', language))

function familyOf(text: string | undefined): 'iPad' | 'iPhone' | undefined {
  if (!text) return undefined
  for (const family of ['iPad', 'iPhone'] as const) {
    if (text.toLowerCase().startsWith(family.toLowerCase()) && !/^\p{L}/u.test(text.slice(family.length))) {
      return family
    }
  }
  return undefined
}

export function spaceDeviceFamily(status: Status): '' | 'iPad' | 'iPhone' {
  const device = info(status)
  const candidates = [
    device.device_kind,
    device.model_identifier,
    status?.device_model_identifier,
    device.model,
    device.localized_model,
    status?.device_model,
  ]
  for (const candidate of candidates) {
    const family = familyOf(present(candidate))
    if (family) return family
  }
  return ''
}

export const spaceDeviceIdentifier = (status: Status, language: InterfaceLanguage) =>
  present(status?.device_model_identifier) ?? translateText('Identifier not reported', language)

export function spaceDeviceActivity(status: Status, language: InterfaceLanguage): string {
  const seen = present(status?.device_last_seen_at)
  if (seen) return translateText('Last seen: {time}', language, { time: formatTimestamp(seen, language) })
  if (spaceHasPairedDevice(status)) return translateText('Auto reconnect ready', language)
  return translateText('Tap to pair', language)
}

export const spaceConnectionTitle = (status: Status, language: InterfaceLanguage) =>
  translateText(spaceHasPairedDevice(status) ? 'Trusted iOS device' : 'No iOS device', language)

export function spaceReceiverLabel(status: Status, language: InterfaceLanguage): string {
  if (status?.receiver_running) {
    const port = status.receiver_port
    return port === null || port === undefined
      ? translateText('Listening', language)
      : translateText('Listening on port {port}', language, { port })
  }
  return translateText(spaceHasPairedDevice(status) ? 'Receiver starting' : 'Paused', language)
}

export function identifierStoredLabel(id: string, language: InterfaceLanguage): string {
  const trimmed = id.trim()
  if (trimmed === '') return translateText('Identifier not available', language)
  const chars = Array.from(trimmed)
  const shown = chars.length <= 8 ? `id:${chars.length}` : `${chars.slice(0, 4).join('')}...${chars.slice(-4).join('')}`
  return translateText('Identifier stored: {id}', language, { id: shown })
}

export function pairedDeviceKindLabel(id: string, name: string, language: InterfaceLanguage): string {
  if (id.trim() === 'desktop-ui') return translateText('Desktop session', language)
  const lowered = name.toLowerCase()
  if (lowered.includes('ipad')) return translateText('Paired iPad', language)
  if (lowered.includes('iphone')) return translateText('Paired iPhone', language)
  return translateText('Paired device', language)
}
