import { describe, expect, it } from 'vitest'
import {
  formatBytes,
  formatCount,
  formatDecimalStorage,
  formatDuration,
  formatSpeed,
  formatTimestamp,
  lastPathSegment,
  locationLabel,
  percentOf,
  tildePathLabel,
} from '../formatters'

describe('formatters', () => {
  it.each<[number, string]>([
    [0, '0 B'],
    [-5, '0 B'],
    [NaN, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [10240, '10 KB'],
    [2147483648, '2.0 GB'],
    [5 * 1024 ** 4, '5.0 TB'],
    [2048 * 1024 ** 4, '2048 TB'],
  ])('formatBytes(%d)', (n, expected) => expect(formatBytes(n)).toBe(expected))

  it.each<[number, string]>([
    [0, '0 GB'],
    [-1, '0 GB'],
    [NaN, '0 GB'],
    [64e9, '64 GB'],
    [98998394470, '99 GB'],
    [1.5e12, '1.5 TB'],
    [2.02e12, '2 TB'],
    [5e7, '48 MB'],
  ])('formatDecimalStorage(%d)', (n, expected) => expect(formatDecimalStorage(n)).toBe(expected))

  it.each<[number, string]>([
    [5242880, '5.0 M/s'],
    [10485760, '10 M/s'],
    [0, '0.0 M/s'],
    [-3, '0.0 M/s'],
    [Infinity, '0.0 M/s'],
  ])('formatSpeed(%d)', (n, expected) => expect(formatSpeed(n)).toBe(expected))

  it.each<[number, string, string]>([
    [0, 'under 1 min', '不到 1 分钟'],
    [-4, 'under 1 min', '不到 1 分钟'],
    [NaN, 'under 1 min', '不到 1 分钟'],
    [0.2, '1s', '1 秒'],
    [45, '45s', '45 秒'],
    [59.6, '60s', '60 秒'],
    [150, '3m', '3 分钟'],
    [3600, '1h', '1 小时'],
    [7260, '2h 1m', '2 小时 1 分钟'],
  ])('formatDuration(%d)', (seconds, english, simplified) => {
    expect(formatDuration(seconds, 'en')).toBe(english)
    expect(formatDuration(seconds, 'zh-Hans')).toBe(simplified)
  })

  it('formats time stamps in the interface language, the text itself when unparsable', () => {
    // The test set-up fixes the time zone at UTC.
    expect(formatTimestamp('2026-03-04T15:07:00Z', 'en')).toBe('Mar 4, 03:07 PM')
    expect(formatTimestamp('2026-03-04T15:07:00Z', 'zh-Hans')).toBe('3月4日 15:07')
    expect(formatTimestamp('2026-03-04T15:07:00Z', 'zh-Hant')).toBe('3月4日 15:07')
    expect(formatTimestamp('yesterday-ish', 'en')).toBe('yesterday-ish')
  })

  it.each<[number, string]>([
    [12345, '12,345'],
    [-3, '0'],
    [2.6, '3'],
    [NaN, '0'],
  ])('formatCount(%d)', (n, expected) => expect(formatCount(n, 'en')).toBe(expected))

  it.each<[number, number, number]>([
    [1, 0, 0],
    [0, 5, 0],
    [1, 3, 33],
    [9, 3, 100],
  ])('percentOf(%d, %d)', (part, total, expected) => expect(percentOf(part, total)).toBe(expected))

  it('labels paths', () => {
    expect(locationLabel('D:\\Photos\\Family', 'en')).toBe('Photos/Family')
    expect(locationLabel('/home/ana/Pictures/Family/', 'en')).toBe('Pictures/Family')
    expect(locationLabel('//', 'zh-Hant')).toBe('未選擇資料夾')
    expect(lastPathSegment('/srv/backup/', 'en')).toBe('backup')
    expect(lastPathSegment('', 'en')).toBe('Not available')
  })

  // "~/" only for the home folder; elsewhere the last three parts after ".../".
  it.each([
    ['/media/ana/Backup/Family/.corvanta/logs', '.../Family/.corvanta/logs'],
    ['/mnt/disk/Family/.corvanta/logs', '.../Family/.corvanta/logs'],
    ['D:\\Data\\Logs\\App\\logs', '.../Logs/App/logs'],
    ['/home/ana/Pictures/Family/.corvanta/logs', '~/Pictures/Family/.corvanta/logs'],
    ['/home/ana/.corvanta/logs/', '~/.corvanta/logs'],
    [' ~/already ', '~/already'],
    ['  ', 'Run checks to resolve path'],
  ])('labels the folder %s as %s', (path, label) => {
    expect(tildePathLabel(path, 'en')).toBe(label)
  })
})
