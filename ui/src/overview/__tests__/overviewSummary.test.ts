// The overview's figures and the recent-activity builder over small log fixtures.
import { describe, expect, it } from 'vitest'
import { translateText } from '../../i18n/translate'
import type { BackupSpaceLocalStatus } from '../../types'
import { mediaCount, recentActivity, verifiedPercent, type ActivityContext } from '../overviewSummary'

const context = (status: Partial<BackupSpaceLocalStatus> = {}): ActivityContext => ({
  status: { verified_resource_count: 0, receiver_running: false, device_id: null, ...status } as BackupSpaceLocalStatus,
  language: 'en',
  deviceLabel: 'Ann’s iPhone',
  translate: (text, params) => translateText(text, 'en', params),
})

describe('summary figures', () => {
  it.each([
    [0, 0, 0],
    [4, 3, 75],
    [3, 5, 100],
  ])('%i resources with %i verified give %i %%', (resource_count, verified_resource_count, percent) => {
    expect(verifiedPercent({ resource_count, verified_resource_count })).toBe(percent)
  })

  it('sums media counts by their keys, else counts the loaded rows', () => {
    const summary = { media_counts: { photo: 2, Image: 3, video: 4, livePhotoVideo: 1, other: 9 } }
    expect(mediaCount(summary, 'photo', 0)).toBe(5 + 1)
    expect(mediaCount(summary, 'video', 0)).toBe(5)
    expect(mediaCount({}, 'photo', 7)).toBe(7)
  })
})

describe('recent activity', () => {
  it('leaves loopback-only lines to the fallbacks', () => {
    const lines = [
      '[2026-01-01T10:00:00Z] http_request peer=127.0.0.1 method=GET path=/health',
      '[2026-01-01T10:00:01Z] http_response peer=[::1] status=200',
      '[2026-01-01T10:00:02Z] method=GET path=/api/v1/library/summary',
    ]
    const items = recentActivity(lines, context({ receiver_running: true, receiver_port: 8765, device_id: 'phone-1', verified_resource_count: 2, latest_upload_at: '2026-01-01T09:00:00Z' }))
    expect(items.map((item) => [item.kind, item.key.split('-').slice(0, 2).join('-')])).toEqual([
      ['backup', 'fallback-backup'],
      ['verification', 'fallback-verification'],
      ['connection', 'fallback-connection'],
      ['receiver', 'fallback-receiver'],
    ])
    expect(items[3]?.message).toBe('Receiver is listening on TCP 8765.')
    expect(items[0]?.message).toBe('2 items are safely stored in this backup space.')
  })

  it('gives one item for two ready lines and none for a commit line', () => {
    const lines = ['[10:00:00] receiver started port=8765', '[10:00:01] listener started', '[10:00:02] write_chunk_commit upload=u1']
    const items = recentActivity(lines, context())
    expect(items.map((item) => [item.kind, item.message, item.time])).toEqual([['receiver', 'The local receiver is ready for iPhone connections.', '10:00:00']])
  })

  it('keeps the first of each preferred kind, then the others in line order', () => {
    const lines = [
      '[10:00:00] receiver started',
      '[10:00:01] NetworkMonitor connection reset while sending IMG_0002.HEIC: failed',
      '[10:00:02] resource received IMG_0001.HEIC',
      '[10:00:03] hash_verified IMG_0001.HEIC',
      '[10:00:04] pair.device.connected client=phone-1',
      '[10:00:05] upload_batch complete 1,204 items',
    ]
    const items = recentActivity(lines, context())
    expect(items.map((item) => [item.kind, item.tone, item.tag, item.message])).toEqual([
      ['warning', 'danger', 'Warning', 'IMG_0002.HEIC needs retry after a local network interruption.'],
      ['backup', 'info', 'Backup', 'Receiving IMG_0001.HEIC from the iPhone.'],
      ['verification', 'info', 'Verification', 'IMG_0001.HEIC passed SHA-256 verification.'],
      ['connection', 'info', 'Connection', 'Ann’s iPhone connected over local Wi-Fi.'],
    ])
  })

  it('shows "--:--:--" for an unreadable bracketed time and keeps its datetime', () => {
    const [item] = recentActivity(['[yesterday-ish] receiver started'], context())
    expect(item).toMatchObject({ time: '--:--:--', datetime: 'yesterday-ish' })
  })

  it('groups counts the Simplified Chinese way for zh-Hans', () => {
    const zh: ActivityContext = { ...context(), language: 'zh-Hans', translate: (text, params) => translateText(text, 'zh-Hans', params) }
    const [item] = recentActivity(['[10:00:00] backup.batch complete 12345 photos'], zh)
    expect(item?.message).toContain('12,345')
  })
})
