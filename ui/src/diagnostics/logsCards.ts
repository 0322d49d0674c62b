// The six diagnostic cards of the logs view and the health strip that counts
// them: pure functions of the space's status, the held settings and the checks.
import { translateText, type InterfaceLanguage } from '../i18n/translate'
import { formatDecimalStorage, formatDuration, formatSpeed } from '../frame/formatters'
import type { BackupSpace, BackupSpaceLocalStatus, DesktopSettings } from '../types'
import type { DesktopEnvironmentCheck, NetworkPerformanceDiagnostics } from './records'
import { signalReading } from './networkLabels'
import { homeShortPath, volumeLabel } from './logsViewLabels'

export type Tone = 'ok' | 'warning' | 'failure'
export type CardID = 'receiver' | 'folder' | 'listener' | 'network' | 'disk' | 'sleep'
export type CardAction = 'restart-receiver' | 'open-folder' | 'firewall' | 'connection-test' | 'disk' | 'energy'

export interface CardRow {
  label: string
  value: string
  tooltip?: string
}

export interface DiagnosticCard {
  id: CardID
  title: string
  tone: Tone
  chip: string
  rows: CardRow[]
  button: { label: string; action: CardAction }
  // The disk card's used share, 0 to 100.
  usedPercent?: number
}

export interface CardInputs {
  space: BackupSpace
  status: BackupSpaceLocalStatus | undefined
  settings: Pick<DesktopSettings, 'keep_receiver_available_from_tray' | 'warn_before_sleep_interrupts'>
  environmentCheck: DesktopEnvironmentCheck | undefined
  networkCheck: NetworkPerformanceDiagnostics | undefined
  receiverRoundTripMs: number | undefined
  language: InterfaceLanguage
}

const chips = { failure: 'Failed', warning: 'Needs attention', ok: 'Normal' } as const

export function diskTone(capacity: number | null | undefined, available: number | null | undefined): Tone {
  const total = capacity ?? 0
  if (!(total > 0)) return 'warning'
  const share = (available ?? 0) / total
  if (share < 0.05) return 'failure'
  if (share < 0.15) return 'warning'
  return 'ok'
}

export function networkTone(check: NetworkPerformanceDiagnostics | undefined): Tone {
  if (!check) return 'warning'
  if (check.bottleneck_severity === 'high') return 'failure'
  if (check.bottleneck_severity === 'medium') return 'warning'
  return 'ok'
}

export function diagnosticCards(inputs: CardInputs): DiagnosticCard[] {
  const { space, status, settings, environmentCheck: env, networkCheck: net, language } = inputs
  const t = (key: Parameters<typeof translateText>[0], params?: Parameters<typeof translateText>[2]) =>
    translateText(key, language, params)
  const card = (id: CardID, title: string, tone: Tone, rows: CardRow[], button: DiagnosticCard['button'], extra = {}) => ({
    id,
    title,
    tone,
    chip: t(chips[tone]),
    rows,
    button,
    ...extra,
  })

  const running = status?.receiver_running === true
  const port = status?.receiver_port
  const folderOk = status?.path_exists === true && status?.path_is_directory === true
  const uptime = status?.receiver_uptime_seconds ?? 0

  let networkInterface: string
  if (!net) networkInterface = t('Run connection test')
  else if (net.connection_type === 'ethernet') networkInterface = t('Ethernet')
  else {
    const named = [net.active_interface, net.wifi_band].filter((part): part is string => Boolean(part?.trim()))
    networkInterface = named.length ? named.join(' · ') : t('Wi-Fi details unavailable')
  }
  let signal = t('Not checked')
  if (net) {
    signal = signalReading(net) ?? t('Unavailable')
    if (typeof net.channel_width_mhz === 'number') signal += ` · ${net.channel_width_mhz} MHz`
  }

  const capacity = status?.backup_volume_capacity_bytes ?? 0
  const available = status?.backup_volume_available_bytes ?? 0
  const speed = status?.active_upload_bytes_per_second ?? 0
  const usedPercent = capacity > 0 ? Math.min(100, Math.max(0, ((capacity - available) / capacity) * 100)) : 0

  const sleepWarning =
    !settings.keep_receiver_available_from_tray || !settings.warn_before_sleep_interrupts || Boolean(env?.sleep_prevention_error)

  return [
    card(
      'receiver',
      t('Local receiver'),
      running ? 'ok' : 'failure',
      [
        { label: t('Listen address'), value: running && typeof port === 'number' ? `0.0.0.0:${port}` : t('Not listening') },
        { label: t('Protocol'), value: t('TCP · local token authentication') },
        { label: t('Uptime'), value: uptime > 0 ? formatDuration(uptime, language) : t('Not running') },
      ],
      { label: t('Restart receiver'), action: 'restart-receiver' },
    ),
    card(
      'folder',
      t('Backup folder'),
      folderOk ? 'ok' : 'warning',
      [
        { label: t('Path'), value: homeShortPath(space.path, language), tooltip: space.path },
        { label: t('Folder status'), value: folderOk ? t('Available') : t('Not found') },
        { label: t('Owner'), value: env?.desktop_user_label ?? t('Current desktop user') },
      ],
      { label: t('Open backup folder'), action: 'open-folder' },
    ),
    card(
      'listener',
      t('Local network listener'),
      env?.receiver_reachable ? 'ok' : 'warning',
      [
        { label: t('System guidance'), value: env ? t('Guidance available') : t('Run system check') },
        {
          label: t('Receiver probe'),
          value: env ? (env.receiver_reachable ? t('Responded locally') : t('Needs attention')) : t('Run system check'),
        },
        { label: t('Inbound port {port}', { port: port ?? '—' }), value: running ? t('Listening') : t('Not listening') },
      ],
      { label: t('Open firewall settings'), action: 'firewall' },
    ),
    card(
      'network',
      t('Wi-Fi · LAN reachability'),
      networkTone(net),
      [
        { label: t('Network interface'), value: networkInterface },
        { label: t('Signal / bandwidth'), value: signal },
        {
          label: t('Receiver RTT'),
          value:
            inputs.receiverRoundTripMs === undefined
              ? t('Run connection test')
              : t('{latency} ms · receiver responded', { latency: inputs.receiverRoundTripMs }),
        },
      ],
      { label: t('Run connection test'), action: 'connection-test' },
    ),
    card(
      'disk',
      t('Disk available space'),
      diskTone(status?.backup_volume_capacity_bytes, status?.backup_volume_available_bytes),
      [
        { label: t('Volume'), value: volumeLabel(space.path, language) },
        {
          label: t('Available / total'),
          value: capacity > 0 ? `${formatDecimalStorage(available)} / ${formatDecimalStorage(capacity)}` : t('Not loaded'),
        },
        { label: t('Write speed'), value: speed > 0 ? formatSpeed(speed) : t('Measured during transfer') },
      ],
      { label: t('Open Disks'), action: 'disk' },
      { usedPercent },
    ),
    card(
      'sleep',
      t('Background · prevent sleep'),
      sleepWarning ? 'warning' : 'ok',
      [
        {
          label: t('During backup'),
          value: settings.warn_before_sleep_interrupts ? t('Prevent system sleep') : t('System sleep allowed'),
        },
        { label: t('Display'), value: t('Display may sleep') },
        { label: t('Low Power Mode'), value: t('Follow system setting') },
      ],
      { label: t('Open power settings'), action: 'energy' },
    ),
  ]
}

export function healthCounts(cards: readonly Pick<DiagnosticCard, 'tone'>[]): Record<Tone, number> {
  const counts: Record<Tone, number> = { ok: 0, warning: 0, failure: 0 }
  for (const card of cards) counts[card.tone] += 1
  return counts
}
