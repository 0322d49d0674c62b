// The logs view's cards, health strip and path and time labels.
import { describe, expect, it } from 'vitest'
import { statusOf } from '../../frame/__tests__/navigation.test'
import { diagnosticCards, healthCounts, type CardInputs } from '../logsCards'
import { homeShortPath, logPathLabel, recentLogLinesFor, receiverLogPathFor, todayTimeLabel, volumeLabel } from '../logsViewLabels'

const GB = 1e9
const space = { id: 's', name: 'Family', path: '/home/ana/Pictures/Family', created_at: 'x', updated_at: 'x' }
const settings = { keep_receiver_available_from_tray: true, warn_before_sleep_interrupts: true }

function cards(overrides: Partial<CardInputs> = {}) {
  const list = diagnosticCards({
    space,
    status: statusOf({ id: 's', receiver_running: true, receiver_port: 8771, receiver_uptime_seconds: 150 }),
    settings,
    environmentCheck: undefined,
    networkCheck: undefined,
    receiverRoundTripMs: undefined,
    language: 'en',
    ...overrides,
  })
  return Object.fromEntries(list.map((card) => [card.id, card]))
}
const rows = (card: { rows: { label: string; value: string }[] }) => Object.fromEntries(card.rows.map((row) => [row.label, row.value]))

describe('disk card', () => {
  it.each([
    [100 * GB, 4.9 * GB, 'failure', 'Failed', '4.9 GB / 100 GB'],
    [100 * GB, 14.9 * GB, 'warning', 'Needs attention', '14.9 GB / 100 GB'],
    [100 * GB, 15 * GB, 'ok', 'Normal', '15 GB / 100 GB'],
    [0, 0, 'warning', 'Needs attention', 'Not loaded'],
    [null, null, 'warning', 'Needs attention', 'Not loaded'],
  ])('capacity %s, available %s', (capacity, available, tone, chip, shown) => {
    const disk = cards({ status: statusOf({ backup_volume_capacity_bytes: capacity, backup_volume_available_bytes: available }) }).disk!
    expect([disk.tone, disk.chip, rows(disk)['Available / total']]).toEqual([tone, chip, shown])
  })

  it('shows the used share, the write speed and the Linux volume', () => {
    const disk = cards({
      space: { ...space, path: '/media/ana/PhotoDisk/Family' },
      status: statusOf({ backup_volume_capacity_bytes: 200 * GB, backup_volume_available_bytes: 50 * GB, active_upload_bytes_per_second: 5242880 }),
    }).disk!
    expect(disk.usedPercent).toBe(75)
    expect(rows(disk)).toMatchObject({ Volume: 'PhotoDisk', 'Write speed': '5.0 M/s' })
  })
})

describe('network card', () => {
  it.each([
    ['no check', undefined, 'warning', ['Run connection test', 'Not checked']],
    ['Ethernet', { connection_type: 'ethernet', active_interface: 'wlan0', bottleneck_severity: 'none' }, 'ok', ['Ethernet', 'Unavailable']],
    ['0 dBm', { connection_type: 'wifi', active_interface: 'wlan0', wifi_band: '5 GHz', signal_dbm: 0, channel_width_mhz: 80, bottleneck_severity: 'medium' }, 'warning', ['wlan0 · 5 GHz', '0 dBm · 80 MHz']],
    ['70 %', { connection_type: 'wifi', signal_quality_percent: 70, bottleneck_severity: 'high' }, 'failure', ['Wi-Fi details unavailable', '70%']],
  ])('%s', (_, networkCheck, tone, [networkInterface, signal]) => {
    const network = cards({ networkCheck }).network!
    expect(network.tone).toBe(tone)
    expect(rows(network)).toMatchObject({ 'Network interface': networkInterface, 'Signal / bandwidth': signal, 'Receiver RTT': 'Run connection test' })
  })

  it('shows the round trip', () => {
    expect(rows(cards({ receiverRoundTripMs: 3 }).network!)['Receiver RTT']).toBe('3 ms · receiver responded')
  })
})

describe('the other cards and the health strip', () => {
  it('reads a running receiver, an available folder and no environment check', () => {
    const all = cards()
    expect(rows(all.receiver!)).toEqual({ 'Listen address': '0.0.0.0:8771', Protocol: 'TCP · local token authentication', Uptime: '3m' })
    expect(rows(all.folder!)).toEqual({ Path: '~/Pictures/Family', 'Folder status': 'Available', Owner: 'Current desktop user' })
    expect(all.folder!.rows[0]!.tooltip).toBe(space.path)
    expect(all.listener!.tone).toBe('warning')
    expect(rows(all.listener!)).toEqual({ 'System guidance': 'Run system check', 'Receiver probe': 'Run system check', 'Inbound port 8771': 'Listening' })
    expect(healthCounts(Object.values(all))).toEqual({ ok: 3, warning: 3, failure: 0 })
  })

  it('reads a stopped receiver, a missing folder and a reachable check', () => {
    const all = cards({
      status: statusOf({ receiver_running: false, receiver_port: null, receiver_uptime_seconds: 0, path_exists: false }),
      environmentCheck: { receiver_reachable: true, desktop_user_label: 'ana' },
    })
    expect([all.receiver!.tone, all.folder!.tone, all.listener!.tone]).toEqual(['failure', 'warning', 'ok'])
    expect(rows(all.receiver!)).toMatchObject({ 'Listen address': 'Not listening', Uptime: 'Not running' })
    expect(rows(all.listener!)).toEqual({ 'System guidance': 'Guidance available', 'Receiver probe': 'Responded locally', 'Inbound port —': 'Not listening' })
    expect(rows(all.folder!).Owner).toBe('ana')
    expect(healthCounts(Object.values(all))).toEqual({ ok: 2, warning: 3, failure: 1 })
  })

  it.each([
    [settings, undefined, 'ok', 'Prevent system sleep'],
    [{ ...settings, warn_before_sleep_interrupts: false }, undefined, 'warning', 'System sleep allowed'],
    [{ ...settings, keep_receiver_available_from_tray: false }, undefined, 'warning', 'Prevent system sleep'],
    [settings, { sleep_prevention_error: 'inhibitor refused' }, 'warning', 'Prevent system sleep'],
  ])('sleep card %#', (cardSettings, environmentCheck, tone, duringBackup) => {
    const sleep = cards({ settings: cardSettings, environmentCheck }).sleep!
    expect([sleep.tone, rows(sleep)['During backup']]).toEqual([tone, duringBackup])
  })
})

describe('labels', () => {
  it.each([
    ['/home/ana/Pictures/Family', '~/Pictures/Family'],
    ['/Users/ana/Pictures', '~/Pictures'],
    ['  ', 'No folder selected'],
    ['/srv/backups/photos/family', '.../photos/family'],
    ['/srv/photos', '/srv/photos'],
    ['D:\\Photos\\Family\\2026', '.../Family/2026'],
  ])('homeShortPath %s', (path, label) => {
    expect(homeShortPath(path, 'en')).toBe(label)
  })

  it.each([
    ['/media/ana/PhotoDisk/Family', 'PhotoDisk'],
    ['/run/media/ana/Backup 2/x', 'Backup 2'],
    ['/mnt/archive/photos', 'archive'],
    ['/Volumes/Photos/Family', 'Photos'],
    ['/media/ana/', 'Backup volume'],
    ['/mnt', 'Backup volume'],
    ['/home/ana/Pictures', 'Backup drive'],
    ['/mntx/photos', 'Backup drive'],
  ])('volume of %s', (path, label) => {
    expect(volumeLabel(path, 'en')).toBe(label)
  })

  it('writes log paths, today\'s times and where the lines come from', () => {
    expect(logPathLabel('/home/ana/Family/.corvanta/logs/receiver.log', 'en')).toBe('.../.corvanta/logs/receiver.log')
    expect(logPathLabel('', 'en')).toBe('Not available')
    const now = new Date('2026-03-01T15:00:00Z')
    expect(todayTimeLabel('2026-03-01T09:05:00Z', 'en', now)).toBe('Today 09:05')
    expect(todayTimeLabel('2026-03-01T21:05:00Z', 'zh-Hans', now)).toBe('今天 21:05')
    expect(todayTimeLabel('', 'en', now)).toBe('Not loaded')
    expect(todayTimeLabel('soon', 'en', now)).toBe('Not loaded')
    expect(todayTimeLabel('2026-02-27T09:05:00Z', 'en', now)).toBe('Feb 27, 09:05 AM')
    const status = statusOf({ receiver_log_lines: ['from status'], receiver_log_path: '' })
    expect(recentLogLinesFor(space, {}, status)).toEqual(['from status'])
    expect(recentLogLinesFor(space, { s: { space_id: 's', generated_at: '', minutes: 10, line_count: 1, lines: ['fresh'] } }, status)).toEqual(['fresh'])
    expect(recentLogLinesFor(space, {}, undefined)).toEqual([])
    expect(receiverLogPathFor({ path: '/srv/a//' }, status)).toBe('/srv/a/.corvanta/logs/receiver.log')
    expect(receiverLogPathFor(space, statusOf({ receiver_log_path: '/x/receiver.log' }))).toBe('/x/receiver.log')
  })
})
