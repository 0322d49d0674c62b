// The issue record: what the issue dialog shows for one kind, built from the
// caller's facts and the space's status.
import type { Key } from '../../i18n/keys'
import type { TranslationParams } from '../../i18n/translate'
import type { BackupSpace, BackupSpaceLocalStatus } from '../../types'
import { friendlyError, type IssueKind } from '../errors'
import { formatBytes, formatSpeed, locationLabel } from '../formatters'

// A text shown through translate, or a datum (a name, a path, a count) shown as is.
export type Shown = { key: Key; params?: TranslationParams } | { data: string }

export type IssueSeverity = 'info' | 'warning' | 'danger'

export type IssueActionID =
  | 'refresh-network'
  | 'open-wifi-settings'
  | 'restart-receiver'
  | 'open-logs'
  | 'open-firewall-settings'
  | 'refresh-pairing'
  | 'select-existing-space'
  | 'choose-other-folder'
  | 'refresh-backup-space'
  | 'relink-folder'
  | 'remove-space'
  | 'retry-verification'
  | 'open-folder'
  | 'open-disk-settings'
  | 'resume-transfer'
  | 'refresh-device'
  | 'run-system-check'

export interface IssueAction {
  id: IssueActionID
  label: Key
  destructive: boolean
}

export interface IssueEvidence {
  label: Key
  value: Shown
}

export interface Issue {
  id: string
  fingerprint: string
  kind: IssueKind
  severity: IssueSeverity
  spaceID: string
  title: Key
  summary: Key
  nextStep: Key
  evidence: IssueEvidence[]
  primaryAction: IssueAction
  secondaryAction?: IssueAction
  technicalDetail?: string
  blocking: boolean
}

export interface IssueFacts {
  space?: BackupSpace
  fingerprintDetail?: string
  existingSpace?: BackupSpace
  attemptedPath?: string
  detail?: string
  failureCount?: number
  backupCopyAuditFailed?: boolean
  resourceName?: string
  resourcePath?: string
}

// What the builder reads of the frame besides the facts.
export interface IssueContext {
  selectedSpace?: BackupSpace
  statusFor: (space: BackupSpace | undefined) => BackupSpaceLocalStatus | undefined
  receiverURL: string
  networkLabel: Shown
  environmentChecked: boolean
  pairingCodeExpiry?: string
  formatTimestamp: (text: string) => string
  spaceDeviceLabel: (space: BackupSpace | undefined) => string
  now: number
}

export const lowDiskReserve = 2147483648
export const stalledAfterMs = 45000

const text = (key: Key, params?: TranslationParams): Shown => ({ key, params })
const data = (value: string | number): Shown => ({ data: String(value) })
const notAvailable = text('Not available')
const action = (id: IssueActionID, label: Key, destructive = false): IssueAction => ({ id, label, destructive })

// What the network check found, once the logs and diagnostics view runs it.
export interface NetworkCheck {
  ethernet: boolean
  interfaceName?: string
  band?: string
}

// The network label of an issue, in its four forms.
export function networkLabel(check: NetworkCheck | undefined): Shown {
  if (!check) return text('Run connection test')
  if (check.ethernet) return text('Ethernet')
  const parts = [check.interfaceName, check.band].filter((part): part is string => Boolean(part?.trim()))
  return parts.length ? data(parts.join(' · ')) : text('Wi-Fi details unavailable')
}

export function isStalled(resource: BackupSpaceLocalStatus['active_resources'][number], now: number): boolean {
  const received = resource.received_bytes ?? 0
  const total = resource.size ?? 0
  const updated = Date.parse(resource.updated_at ?? '')
  return (
    received > 0 &&
    received < total &&
    !((resource.bytes_per_second ?? 0) > 0) &&
    Number.isFinite(updated) &&
    now - updated >= stalledAfterMs
  )
}

export function remainingBytes(status: BackupSpaceLocalStatus | undefined): number {
  if (!status) return 0
  return Math.max(0, status.active_upload_total_bytes - status.active_upload_received_bytes)
}

export function issueID(kind: IssueKind, fingerprint: string): string {
  return `corvanta-issue-${kind}-${fingerprint.replace(/[^A-Za-z0-9]+/g, '-').slice(-36)}`
}

type Body = Pick<Issue, 'severity' | 'title' | 'summary' | 'nextStep' | 'primaryAction' | 'secondaryAction' | 'blocking'> & {
  evidence: IssueEvidence[]
}

function savedLocation(space: BackupSpace | undefined): IssueEvidence {
  return { label: 'Saved location', value: space ? data(locationLabel(space.path, 'en')) : notAvailable }
}

function body(kind: IssueKind, facts: IssueFacts, space: BackupSpace | undefined, context: IssueContext): Body {
  const status = context.statusFor(space)
  const detail = facts.detail?.trim() ?? ''
  switch (kind) {
    case 'wifi-unreachable':
      return {
        severity: 'warning',
        blocking: false,
        title: 'Cannot reach the iPhone on the local network',
        summary: 'Corvanta could not complete the local connection. No media was sent to the cloud or removed.',
        nextStep:
          'Confirm the iPhone and this computer use the same local network or router. This computer may use Ethernet or Wi-Fi. Then run the connection check again.',
        evidence: [
          { label: 'Computer network', value: context.networkLabel },
          { label: 'Receiver', value: status?.receiver_url ? data(status.receiver_url) : context.receiverURL ? data(context.receiverURL) : text('Not reachable') },
        ],
        primaryAction: action('refresh-network', 'Check connection again'),
        secondaryAction: action('open-wifi-settings', 'Open Wi-Fi settings'),
      }
    case 'receiver-start':
    case 'receiver-port': {
      const sharedFolder = detail === 'another receiver is already using this backup folder'
      return {
        severity: 'warning',
        blocking: kind === 'receiver-port' || sharedFolder,
        title: 'The local receiver could not start',
        summary: sharedFolder
          ? 'Another Corvanta receiver is using this backup folder.'
          : kind === 'receiver-port'
            ? 'The port assigned to this backup space is unavailable. Existing backup files were not changed.'
            : 'Backups are paused until the local receiver is running.',
        nextStep:
          sharedFolder || kind === 'receiver-port'
            ? 'If another copy of Corvanta Desktop is open, quit it and retry.'
            : 'Restart the local receiver, then tap Continue Backup on the iPhone.',
        evidence: [
          { label: 'Receiver port', value: status?.receiver_port != null ? data(status.receiver_port) : text('Unavailable') },
          { label: 'Receiver state', value: text(status?.receiver_running ? 'Receiver running' : 'Receiver unavailable') },
        ],
        primaryAction: action('restart-receiver', 'Retry receiver'),
        secondaryAction: action('open-logs', 'View recent logs'),
      }
    }
    case 'firewall':
      return {
        severity: 'warning',
        blocking: false,
        title: 'Local incoming connection was blocked',
        summary: "The receiver is running, but the iPhone could not reach it through this computer's local network policy.",
        nextStep: 'Allow Corvanta to receive local incoming connections, then retry the connection test.',
        evidence: [
          { label: 'Inbound port', value: status?.receiver_port != null ? data(status.receiver_port) : data('—') },
          { label: 'System firewall', value: text(context.environmentChecked ? 'Guidance available' : 'Run system check') },
        ],
        primaryAction: action('open-firewall-settings', 'Open firewall settings'),
        secondaryAction: action('refresh-network', 'Retry connection test'),
      }
    case 'pairing-expired':
      return {
        severity: 'info',
        blocking: false,
        title: 'This pairing code has expired',
        summary: 'Expired pairing information is rejected so another device cannot reuse it.',
        nextStep: 'Generate a new QR code and scan it again from Corvanta on the iPhone or iPad.',
        evidence: [
          { label: 'Code expiry', value: context.pairingCodeExpiry ? data(context.formatTimestamp(context.pairingCodeExpiry)) : text('Expired') },
          { label: 'Connection', value: text('Not paired') },
        ],
        primaryAction: action('refresh-pairing', 'Generate new QR code'),
        secondaryAction: action('open-logs', 'View recent logs'),
      }
    case 'duplicate-folder':
      return {
        severity: 'info',
        blocking: false,
        title: 'This folder is already a backup space',
        summary: 'One folder can belong to only one backup space, which prevents duplicate receivers and conflicting device bindings.',
        nextStep: 'Open the existing backup space, or choose a different local folder.',
        evidence: [
          { label: 'Existing backup space', value: facts.existingSpace ? data(facts.existingSpace.name) : text('Backup space') },
          {
            label: 'Selected folder',
            value: data(locationLabel(facts.attemptedPath ?? facts.existingSpace?.path ?? '', 'en')),
          },
        ],
        primaryAction: action('select-existing-space', 'Open existing backup space'),
        secondaryAction: action('choose-other-folder', 'Choose another folder'),
      }
    case 'backup-volume-unmounted':
    case 'backup-volume-mismatch':
      return {
        severity: 'danger',
        blocking: true,
        title: kind === 'backup-volume-unmounted' ? 'The backup drive is disconnected' : 'A different drive is mounted at this backup location',
        summary:
          kind === 'backup-volume-unmounted'
            ? 'Backups are paused until the original drive is available.'
            : 'Corvanta paused this backup space to keep the current drive untouched.',
        nextStep: 'Reconnect the original backup drive, then refresh the backup space.',
        evidence: [savedLocation(space)],
        primaryAction: action('refresh-backup-space', 'Refresh status'),
      }
    case 'missing-folder':
      return {
        severity: 'danger',
        blocking: true,
        title: 'The backup folder is missing or was renamed',
        summary: 'Corvanta kept the backup-space record, but the saved folder is no longer available at that location.',
        nextStep: 'Locate the original moved folder. If it no longer exists, remove only this record from Corvanta.',
        evidence: [savedLocation(space), { label: 'Folder state', value: text('Not found') }],
        primaryAction: action('relink-folder', 'Locate folder'),
        secondaryAction: action('remove-space', 'Remove from Corvanta', true),
      }
    case 'missing-resource':
      return {
        severity: 'danger',
        blocking: true,
        title: 'This backup file is missing',
        summary:
          'Corvanta still has its verification record, but the file is no longer available at the recorded location. The backup space itself is still available.',
        nextStep: 'Restore the file to its recorded path from a trusted copy, then verify the library again.',
        evidence: [
          { label: 'Backup file', value: facts.resourceName ? data(facts.resourceName) : notAvailable },
          { label: 'Path', value: facts.resourcePath ? data(facts.resourcePath) : notAvailable },
          { label: 'File state', value: text('Not found') },
        ],
        primaryAction: action('retry-verification', 'Run verification again'),
        secondaryAction: action('open-folder', 'Open backup folder'),
      }
    case 'low-disk': {
      const remaining = remainingBytes(status)
      const available = status?.backup_volume_available_bytes
      const capacity = status?.backup_volume_capacity_bytes ?? 0
      const tooLarge = remaining > 0 && typeof available === 'number' && remaining + lowDiskReserve > available
      return {
        severity: 'warning',
        blocking: true,
        title: 'The backup disk may run out of space',
        summary: tooLarge
          ? 'The remaining transfer is larger than the safe writable space on the selected backup disk.'
          : 'Corvanta needs free space on this disk to write and verify backups.',
        nextStep:
          remaining > 0
            ? 'Free disk space or move this backup space to a larger disk, then resume from the iPhone.'
            : 'Free disk space or move this backup space to a larger disk before starting a backup.',
        evidence: [
          {
            label: 'Available',
            value:
              typeof available === 'number'
                ? data(capacity > 0 ? `${formatBytes(available)} / ${formatBytes(capacity)}` : formatBytes(available))
                : text('Unavailable'),
          },
          { label: 'Transfer remaining', value: data(formatBytes(remaining)) },
          { label: 'Safety reserve', value: data(formatBytes(lowDiskReserve)) },
        ],
        primaryAction: action('open-folder', 'Open backup folder'),
        secondaryAction: action('open-disk-settings', 'Open Disks'),
      }
    }
    case 'transfer-stalled': {
      const stalled = (status?.active_resources ?? []).filter((resource) => isStalled(resource, context.now)).length
      return {
        severity: 'warning',
        blocking: false,
        title: 'The transfer stopped receiving new data',
        summary: 'Corvanta kept every confirmed byte offset. Completed files remain verified and will not be sent again.',
        nextStep: 'Restore the local Wi-Fi connection, keep Corvanta open, then resume the pending items from the iPhone.',
        evidence: [
          { label: 'Affected items', value: data(Math.max(stalled, facts.failureCount ?? 0, 1)) },
          { label: 'Current speed', value: data(formatSpeed(status?.active_upload_bytes_per_second ?? 0)) },
          { label: 'Confirmed data', value: data(formatBytes(status?.active_upload_received_bytes ?? 0)) },
        ],
        primaryAction: action('resume-transfer', 'Prepare automatic resume'),
        secondaryAction: action('open-logs', 'View recent logs'),
      }
    }
    case 'verification-failed':
      return {
        severity: 'danger',
        blocking: true,
        title: 'A file failed integrity verification',
        summary: 'Corvanta did not mark this file as safely backed up, so it cannot be used to release iPhone storage.',
        nextStep:
          'Run verification again. If it still fails, resume this item from the iPhone so Corvanta can replace the unverified copy.',
        evidence: [
          { label: 'Failed items', value: data(facts.failureCount || status?.failed_resource_count || 1) },
          { label: 'Verification', value: text(facts.backupCopyAuditFailed ? 'Needs attention' : 'SHA-256 did not pass') },
        ],
        primaryAction: action('retry-verification', 'Run verification again'),
        secondaryAction: action('open-logs', 'View verification evidence'),
      }
    case 'device-disconnected':
      return {
        severity: 'info',
        blocking: false,
        title: 'The iOS device disconnected',
        summary: 'Corvanta preserved the pairing and transfer checkpoints for automatic reconnection.',
        nextStep:
          'Bring the iPhone back to the same local network or router and open Corvanta. This computer may use Ethernet or Wi-Fi. The transfer will continue from the confirmed offset.',
        evidence: [
          { label: 'Device', value: space ? data(context.spaceDeviceLabel(space)) : text('iPhone or iPad') },
          {
            label: 'Last seen',
            value: status?.device_last_seen_at ? data(context.formatTimestamp(status.device_last_seen_at)) : notAvailable,
          },
          {
            label: 'Pending items',
            value: data(status?.active_upload_pending_resource_count || status?.pending_resource_count || 0),
          },
        ],
        primaryAction: action('refresh-device', 'Check for iPhone again'),
        secondaryAction: action('open-logs', 'View recent logs'),
      }
    default:
      return {
        severity: 'warning',
        blocking: false,
        title: friendlyError(facts.detail ?? 'Corvanta could not complete that action.'),
        summary: 'The requested action did not complete. Existing backup files were not changed.',
        nextStep: 'Run a local system check, then review the recent redacted logs if the problem continues.',
        evidence: [],
        primaryAction: action('run-system-check', 'Run system check'),
        secondaryAction: space ? action('open-logs', 'View recent logs') : undefined,
      }
  }
}

export function buildIssue(kind: IssueKind, facts: IssueFacts, context: IssueContext): Issue {
  const space = kind === 'duplicate-folder' ? facts.existingSpace : (facts.space ?? context.selectedSpace)
  const status = context.statusFor(space)
  const detail =
    kind === 'low-disk' ? '' : (facts.fingerprintDetail ?? status?.active_upload_id ?? facts.existingSpace?.id ?? '')
  const fingerprint = [kind, space?.id ?? 'global', detail].join(':')
  const built = body(kind, facts, space, context)
  const evidence = space && kind !== 'duplicate-folder' ? [{ label: 'Backup space' as Key, value: data(space.name) }, ...built.evidence] : built.evidence
  const technicalDetail = facts.detail?.trim() || undefined
  return {
    ...built,
    evidence,
    id: issueID(kind, fingerprint),
    fingerprint,
    kind,
    spaceID: space?.id ?? '',
    technicalDetail,
  }
}
