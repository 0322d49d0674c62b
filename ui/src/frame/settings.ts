// The desktop settings as the interface holds them: defaults, the interface's own
// normalisation pass and the ids of spaces it creates.
import type { ArchiveRule, BackupSpace, DesktopSettings } from '../types'

export function interfaceDefaultSettings(): DesktopSettings {
  return {
    backup_root: '',
    backup_root_confirmed: false,
    backup_spaces: [],
    launch_at_login: true,
    launch_at_login_configured: false,
    start_receiver_on_open: true,
    keep_receiver_available_from_tray: true,
    warn_before_sleep_interrupts: true,
    show_platform_permission_hints: true,
    transfer_parallelism: 6,
    retry_policy: 'balanced',
    bandwidth_policy: 'auto',
    archive_rule: 'yyyy-mm',
    hide_corvanta_metadata: true,
    diagnostics_retention_days: 1,
  }
}

// Clock and random source, replaced in tests.
export interface IdentitySeams {
  now: () => number
  random: () => number
}

export const systemSeams: IdentitySeams = { now: () => Date.now(), random: () => Math.random() }

export function nowTimestamp(seams: IdentitySeams = systemSeams): string {
  return new Date(seams.now()).toISOString()
}

export function createID(seed: string, seams: IdentitySeams = systemSeams): string {
  const fraction = seams.random().toString(16).replace(/^0\./, '')
  const text = `${seed.trim()}-${seams.now()}-${fraction}`
  let hash = 0
  for (let i = 0; i < text.length; i += 1) hash = (Math.imul(hash, 31) + text.charCodeAt(i)) >>> 0
  return `space-${hash.toString(16).padStart(8, '0')}`
}

export function defaultName(path: string): string {
  return path.split(/[/\\]/).filter((part) => part !== '').at(-1) ?? 'New backup space'
}

const archiveRules: readonly string[] = ['yyyy-mm', 'yyyy', 'flat']

function text(value: unknown): string {
  return typeof value === 'string' ? value.trim() : ''
}

function record(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {}
}

export function normalizeSettings(input: unknown, seams: IdentitySeams = systemSeams): DesktopSettings {
  const given = record(input)
  const root = text(given.backup_root)
  const now = nowTimestamp(seams)
  const entries = Array.isArray(given.backup_spaces) ? given.backup_spaces : []
  const spaces: BackupSpace[] = []
  entries.forEach((entry, position) => {
    const space = record(entry)
    const path = text(space.path)
    if (path === '') return
    spaces.push({
      id: text(space.id) || createID(`${path}-${position}`, seams),
      name: text(space.name) || defaultName(path),
      path,
      created_at: text(space.created_at) || now,
      updated_at: text(space.updated_at) || now,
    })
  })
  const confirmed = given.backup_root_confirmed === true
  if (spaces.length === 0 && confirmed && root !== '') {
    spaces.push({ id: createID(`legacy-${root}`, seams), name: defaultName(root), path: root, created_at: now, updated_at: now })
  }
  const defaults = interfaceDefaultSettings()
  return {
    ...defaults,
    backup_root: spaces[0]?.path ?? root,
    backup_root_confirmed: spaces.length > 0 || (confirmed && root !== ''),
    backup_spaces: spaces,
    launch_at_login: typeof given.launch_at_login === 'boolean' ? given.launch_at_login : defaults.launch_at_login,
    launch_at_login_configured: given.launch_at_login_configured === true,
    start_receiver_on_open: given.start_receiver_on_open === true,
    warn_before_sleep_interrupts: given.warn_before_sleep_interrupts === true,
    archive_rule: archiveRules.includes(text(given.archive_rule)) ? (text(given.archive_rule) as ArchiveRule) : 'yyyy-mm',
    // The remaining keys always take the interface defaults: the desktop side
    // forces the same values, and the settings page shows them as fixed.
  }
}
