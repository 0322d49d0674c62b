// Reading log lines, the panel's filters and tags, and the network labels.
import { describe, expect, it } from 'vitest'
import {
  compactTag,
  createLogLineReader,
  filterEntries,
  levelChoiceForKey,
  levelCounts,
  readLogLine,
  scrollDecision,
  visibleEntries,
} from '../logEntries'
import {
  networkBandLabel,
  networkLinkRateLabel,
  networkMeasuredVsExpectedLabel,
  networkSignalLabel,
  networkTierClass,
  networkTierLabel,
} from '../networkLabels'

describe('reading a log line', () => {
  it.each([
    [
      '[2026-03-01T09:15:02Z] write_chunk_commit upload_id=u1 offset=1048576',
      { time: '09:15:02.000', level: 'INFO', source: 'write_chunk_commit', message: 'upload_id=u1 offset=1048576' },
    ],
    ['[2026-03-01T09:15:02.5Z] tls_handshake_failed peer=192.168.x.x', { level: 'INFO', source: 'tls_handshake_failed', time: '09:15:02.500' }],
    ['[2026-03-01T09:15:02Z] tls_handshake_failed handshake failed early', { level: 'ERROR' }],
    ['12:00:01.250 WARNING receiver.tls certificate renewed', { time: '12:00:01.250', level: 'WARN', source: 'receiver · tls', message: 'certificate renewed' }],
    ['08:00:00 TRACE .hidden tick', { level: 'DEBUG', source: '.hidden' }],
    ['something odd happened', { time: '--:--:--', source: 'Corvanta', level: 'INFO', message: 'something odd happened' }],
    ['upload retry scheduled', { time: '--:--:--', level: 'WARN' }],
    ['[not a time] device.connect ok', { time: 'not a time', source: 'device · connect' }],
    ['[2026-03-01T09:15:02Z] <b>html</b>', { time: '--:--:--', message: '[2026-03-01T09:15:02Z] <b>html</b>' }],
  ])('%s', (line, expected) => {
    expect(readLogLine(line, 'k3')).toMatchObject({ id: 'k3', ...expected })
  })
})

describe('reading poll after poll', () => {
  // Each case: the previous poll's lines, the next poll's, and for each next line the
  // index of the previous line whose entry it keeps ('kept'), or of the gone line
  // whose key it takes ('key'), or 'new' for a key never used.
  it.each([
    ['the same lines', ['a', 'b', 'c'], ['a', 'b', 'c'], ['kept 0', 'kept 1', 'kept 2']],
    ['one line gone at the top, one new at the end', ['a', 'b', 'c'], ['b', 'c', 'd'], ['kept 1', 'kept 2', 'key 0']],
    ['every line replaced: keys in the same order', ['a', 'b', 'c'], ['x', 'y', 'z'], ['key 0', 'key 1', 'key 2']],
    ['more new lines than gone ones', ['a', 'b'], ['b', 'x', 'y'], ['kept 1', 'key 0', 'new']],
    ['repeated lines matched copy by copy', ['a', 'a', 'b'], ['a', 'b', 'a', 'a'], ['kept 0', 'kept 2', 'kept 1', 'new']],
  ])('%s', (_name, before, after, expected) => {
    const read = createLogLineReader()
    const first = read(before)
    const second = read(after)
    const firstIds = new Set(first.map((entry) => entry.id))
    const seen = second.map((entry, index) => {
      const kept = first.indexOf(entry)
      if (kept >= 0) return `kept ${kept}`
      expect(entry).toMatchObject({ message: readLogLine(after[index]!, '').message })
      const took = first.findIndex((old) => old.id === entry.id)
      return took >= 0 ? `key ${took}` : firstIds.has(entry.id) ? 'reused twice' : 'new'
    })
    expect(seen).toEqual(expected)
    expect(new Set(second.map((entry) => entry.id)).size).toBe(second.length)
  })
})

describe('filtering', () => {
  const lines = [
    '[2026-03-01T09:00:00Z] pairing_started device=abcd...wxyz',
    '[2026-03-01T09:00:01Z] write_chunk_commit upload_id=u1',
    '[2026-03-01T09:00:02Z] upload_failed reason=disk failed',
    '[2026-03-01T09:00:03Z] retry_scheduled attempt=2 timeout',
    '09:00:04 DEBUG http.server GET /health',
    '[2026-03-01T09:00:05Z] verify_sha256 resource=r1',
    '[2026-03-01T09:00:06Z] session_closed reason=Desktop-Session',
    '[2026-03-01T09:00:07Z] backup_completed count=3',
  ]
  const entries = createLogLineReader()(lines)

  it('counts over all entries and filters by level and trimmed, lower-cased text', () => {
    expect(levelCounts(entries)).toEqual({ INFO: 5, WARN: 1, ERROR: 1, DEBUG: 1 })
    expect(filterEntries(entries, 'ERROR', '').map((entry) => entry.source)).toEqual(['upload_failed'])
    expect(filterEntries(entries, 'all', '  CHUNK_Commit  ').map((entry) => entry.source)).toEqual(['write_chunk_commit'])
    expect(filterEntries(entries, 'INFO', ' desktop-session ')).toHaveLength(1)
    expect(filterEntries(entries, 'WARN', 'chunk')).toEqual([])
  })

  it('shows the oldest five of eight with maxLines 5, and all without it', () => {
    const filtered = filterEntries(entries, 'all', '')
    expect(visibleEntries(filtered, 5).map((entry) => entry.id)).toEqual(entries.slice(0, 5).map((entry) => entry.id))
    expect(visibleEntries(filtered)).toHaveLength(8)
    expect(visibleEntries(filtered, 0)).toHaveLength(8)
  })

  it('tags the compact form', () => {
    expect(entries.map(compactTag)).toEqual(['connection', 'receive', 'failed', 'retry', 'debug', 'verify', 'connection', 'info'])
    expect(compactTag(readLogLine('[t] audit ok sha-256 match', ''))).toBe('verify')
    expect(compactTag(readLogLine('[t] file_checksum ok', ''))).toBe('verify')
    expect(compactTag(readLogLine('[t] note attention please', ''))).toBe('warning')
    expect(compactTag(readLogLine('[t] note nothing', ''))).toBe('info')
    expect(compactTag(readLogLine('[t] space full_backup', ''))).toBe('receive')
  })
})

describe('level keys and following', () => {
  it.each([
    ['all', 'ArrowLeft', 'DEBUG'],
    ['all', 'ArrowDown', 'INFO'],
    ['DEBUG', 'ArrowRight', 'all'],
    ['WARN', 'ArrowUp', 'INFO'],
    ['WARN', 'Home', 'all'],
    ['INFO', 'End', 'DEBUG'],
    ['INFO', 'a', undefined],
  ] as const)('%s with %s gives %s', (current, key, next) => {
    expect(levelChoiceForKey(current, key)).toBe(next)
  })

  it('scrolls down for new content, stops past 12 px from the bottom', () => {
    const container = {}
    const snapshot = { container, contentHeight: 1000, viewportHeight: 300 }
    expect(scrollDecision(snapshot, { ...snapshot, contentHeight: 1200 }, 400)).toBe('follow')
    expect(scrollDecision(snapshot, { ...snapshot, container: {} }, 700)).toBe('follow')
    expect(scrollDecision(snapshot, snapshot, 688)).toBe('keep')
    expect(scrollDecision(snapshot, snapshot, 687)).toBe('stop')
  })
})

describe('network labels', () => {
  const ethernet = { connection_type: 'ethernet', active_interface: 'wlan0', wifi_band: '5 GHz', link_rate_mbps: 866 }
  it.each([
    ['no check', undefined, ['Not checked', 'Unknown link rate', 'Run Wi-Fi check', 'Not checked', 'unknown']],
    ['Ethernet', ethernet, ['Ethernet', 'Ethernet', 'Not available', 'Not checked', 'unknown']],
    [
      'Wi-Fi',
      { connection_type: 'wifi', wifi_band: '5 GHz', link_rate_mbps: 720, signal_dbm: 0, performance_tier: 'fast' },
      ['5 GHz', '720 Mbps', '0 dBm', 'Fast path', 'fast'],
    ],
    [
      'Wi-Fi without band',
      { connection_type: 'wifi', wifi_band: null, link_rate_mbps: 0, signal_dbm: null, signal_quality_percent: 70, performance_tier: 'odd' },
      ['Wi-Fi band unknown', 'Unknown link rate', '70%', 'Unknown path', 'unknown'],
    ],
    ['not Wi-Fi', { connection_type: 'not-wifi', performance_tier: 'slow' }, ['Not on Wi-Fi', 'Unknown link rate', 'Not available', 'Slow path', 'slow']],
  ])('%s', (_, check, expected) => {
    expect([
      networkBandLabel(check, 'en'),
      networkLinkRateLabel(check, 'en'),
      networkSignalLabel(check, 'en'),
      networkTierLabel(check, 'en'),
      networkTierClass(check),
    ]).toEqual(expected)
  })

  it.each([
    [0, 720, 'Start a backup to compare real M/s with the Wi-Fi path.'],
    [5242880, undefined, 'Real speed is 5.0 M/s; use this value to judge the current path.'],
    [10_000_000, 720, 'Real speed is far below this link. Check iPhone signal, iCloud original download, mesh hops, or disk writes.'],
    [30_000_000, 720, 'Real speed is below the link estimate. Move closer to the router or keep the computer on Ethernet.'],
    [50_000_000, 720, 'Real speed matches the current network path.'],
  ])('%d B/s against %s Mbps', (speed, expected, text) => {
    expect(networkMeasuredVsExpectedLabel(speed, { expected_throughput_mbps: expected }, 'en')).toBe(text)
  })

  it('translates', () => {
    expect(networkBandLabel(undefined, 'zh-Hans')).toBe('未检查')
    expect(networkTierLabel({ performance_tier: 'excellent' }, 'zh-Hant')).toBe('極佳路徑')
  })
})
