// The network texts that the network panel, the progress view and the connection
// card show: pure functions of the last network check.
import { translateText, type InterfaceLanguage } from '../i18n/translate'
import { formatSpeed } from '../frame/formatters'
import type { NetworkPerformanceDiagnostics } from './records'

type Check = NetworkPerformanceDiagnostics | undefined | null

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value)

export function networkBandLabel(check: Check, language: InterfaceLanguage): string {
  if (!check) return translateText('Not checked', language)
  if (check.connection_type === 'ethernet') return translateText('Ethernet', language)
  if (check.connection_type === 'wifi') return check.wifi_band ?? translateText('Wi-Fi band unknown', language)
  return translateText('Not on Wi-Fi', language)
}

export function networkLinkRateLabel(check: Check, language: InterfaceLanguage): string {
  if (check?.connection_type === 'ethernet') return translateText('Ethernet', language)
  if (isNumber(check?.link_rate_mbps) && check.link_rate_mbps !== 0) return `${check.link_rate_mbps} Mbps`
  return translateText('Unknown link rate', language)
}

// Any number is a reading, zero included.
export function signalReading(check: NetworkPerformanceDiagnostics): string | undefined {
  if (isNumber(check.signal_dbm)) return `${check.signal_dbm} dBm`
  if (isNumber(check.signal_quality_percent)) return `${check.signal_quality_percent}%`
  return undefined
}

export function networkSignalLabel(check: Check, language: InterfaceLanguage): string {
  if (!check) return translateText('Run Wi-Fi check', language)
  return signalReading(check) ?? translateText('Not available', language)
}

const tiers = {
  excellent: 'Excellent path',
  fast: 'Fast path',
  limited: 'Limited path',
  slow: 'Slow path',
} as const

export type TierClass = keyof typeof tiers | 'unknown'

export function networkTierLabel(check: Check, language: InterfaceLanguage): string {
  const tier = check?.performance_tier
  if (!tier) return translateText('Not checked', language)
  return translateText(Object.hasOwn(tiers, tier) ? tiers[tier as keyof typeof tiers] : 'Unknown path', language)
}

export function networkTierClass(check: Check): TierClass {
  const tier = check?.performance_tier
  return tier && Object.hasOwn(tiers, tier) ? (tier as TierClass) : 'unknown'
}

export function measuredTransferSpeedLabel(bytesPerSecond: number, language: InterfaceLanguage): string {
  return bytesPerSecond > 0 ? formatSpeed(bytesPerSecond) : translateText('No live transfer', language)
}

// The live speed s (bytes per second) against the link's expected throughput.
export function networkMeasuredVsExpectedLabel(bytesPerSecond: number, check: Check, language: InterfaceLanguage): string {
  if (!(bytesPerSecond > 0)) return translateText('Start a backup to compare real M/s with the Wi-Fi path.', language)
  const expected = isNumber(check?.expected_throughput_mbps) ? check.expected_throughput_mbps : 0
  if (!(expected > 0)) {
    return translateText('Real speed is {speed}; use this value to judge the current path.', language, {
      speed: formatSpeed(bytesPerSecond),
    })
  }
  const megabits = (bytesPerSecond * 8) / 1_000_000
  if (megabits < 0.28 * expected) {
    return translateText(
      'Real speed is far below this link. Check iPhone signal, iCloud original download, mesh hops, or disk writes.',
      language,
    )
  }
  if (megabits < 0.55 * expected) {
    return translateText('Real speed is below the link estimate. Move closer to the router or keep the computer on Ethernet.', language)
  }
  return translateText('Real speed matches the current network path.', language)
}
