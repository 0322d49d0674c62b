// What the progress view hands the two panels in their compact form: the log
// panel's texts, and the network panel's inputs from the last check and the
// space's live upload speed.
import { nativeText, type InterfaceLanguage, type TranslationParams } from '../i18n/translate'
import { translateText } from '../i18n/translate'
import type { Key } from '../i18n/keys'
import type { LogPanelLabels } from '../components/BackupSpaceLogDiagnosticsPanel.vue'
import type { NetworkPanelLabels } from '../components/BackupSpaceNetworkDiagnosticsPanel.vue'
import type { NetworkPerformanceDiagnostics } from './records'
import {
  measuredTransferSpeedLabel,
  networkBandLabel,
  networkLinkRateLabel,
  networkMeasuredVsExpectedLabel,
  networkSignalLabel,
  networkTierClass,
  networkTierLabel,
} from './networkLabels'

export const compactLogPanelMaxLines = 5

export function compactLogPanelLabels(language: InterfaceLanguage): LogPanelLabels {
  const t = (key: Key) => translateText(key, language)
  return {
    title: t('Logs and diagnostics'),
    recentLog: t('Recent receiver log'),
    empty: t('No receiver log yet'),
    time: t('Time'),
    level: t('Level'),
    source: t('Source'),
    message: t('Message'),
    viewAll: t('View all'),
    tagReceive: t('Receive'),
    tagVerify: t('Verify'),
    tagRetry: t('Retry'),
    tagFailed: t('Failed'),
    tagConnection: t('Connection'),
  }
}

// Every input of the compact network panel but `isWorking`; `bytesPerSecond` is
// the space's live upload speed.
export function compactNetworkPanelInputs(
  check: NetworkPerformanceDiagnostics | undefined,
  bytesPerSecond: number,
  language: InterfaceLanguage,
) {
  const t = (key: Key, params?: TranslationParams) => translateText(key, language, params)
  const bottleneck = check?.bottleneck?.trim()
    ? translateText(nativeText(check.bottleneck), language)
    : t('Run Wi-Fi check to identify the speed bottleneck.')
  const labels: NetworkPanelLabels = {
    title: t('Network quality'),
    check: t('Check Wi-Fi'),
    band: t('Band'),
    signal: t('Signal'),
    link: t('Link'),
    live: t('Live'),
  }
  return {
    variant: 'transfer' as const,
    tierClass: networkTierClass(check),
    tierLabel: networkTierLabel(check, language),
    liveLabel: measuredTransferSpeedLabel(bytesPerSecond, language),
    bandLabel: networkBandLabel(check, language),
    linkLabel: networkLinkRateLabel(check, language),
    signalLabel: networkSignalLabel(check, language),
    bottleneck,
    measuredComparison: networkMeasuredVsExpectedLabel(bytesPerSecond, check, language),
    sameNetworkLabel: t('Your device and this computer are on the same local network'),
    labels,
  }
}
