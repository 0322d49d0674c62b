// The free space view's values, rings and bars, and the cleanup-event page.
import { describe, expect, it, vi } from 'vitest'
import { statusOf } from '../../frame/__tests__/navigation.test'
import { comparisonBars, freeSpaceValues, ringAngle, ringPercents, type FreeSpaceInputs, type LibrarySummary } from '../freeSpaceValues'
import { cleanupEventPageLimit, createFreeSpace, readCleanupEvents } from '../freeSpace'
import { createFrame } from '../../frame/frame'
import { createMediaLibrary } from '../../library/library'

const GB = 1e9
const phone = (capacity: number | null, available: number | null) =>
  statusOf({ device_info: { storage_capacity_bytes: capacity, storage_available_bytes: available } })

function values(summary: LibrarySummary | undefined, overrides: Partial<FreeSpaceInputs> = {}) {
  return freeSpaceValues({ summary, status: undefined, cleanupEventsLoaded: false, cleanupEventResourceTotal: 0, ...overrides })
}

describe('free space values', () => {
  it.each([
    [
      'phone 256 GB with 56 GB free and 300 GB on both sides',
      { verified_on_device_bytes: 300 * GB },
      { status: phone(256 * GB, 56 * GB) },
      { phoneUsed: 200 * GB, reviewableReleaseSize: 200 * GB, phoneUsedAfterRelease: 0 },
    ],
    [
      'capacity without available bytes',
      { verified_on_device_bytes: 30 * GB },
      { status: phone(256 * GB, null) },
      { phoneCapacity: 256 * GB, phoneAvailable: undefined, phoneUsed: undefined, reviewableReleaseSize: 30 * GB, phoneUsedAfterRelease: undefined },
    ],
    [
      'available above capacity, negative capacity',
      {},
      { status: phone(-1, 5) },
      { phoneCapacity: undefined, phoneAvailable: undefined, phoneUsed: undefined },
    ],
    ['removed count from the summary', { device_presence_counts: { removed: 4 } }, { cleanupEventsLoaded: true, cleanupEventResourceTotal: 12 }, { computerOnlyCount: 4 }],
    ['removed count from the loaded events', {}, { cleanupEventsLoaded: true, cleanupEventResourceTotal: 12 }, { computerOnlyCount: 12 }],
    ['removed count before any page', {}, {}, { computerOnlyCount: undefined }],
    [
      'item and verified totals 0',
      { total_resources: 0, verified_resources: 0 },
      { status: statusOf({ resource_count: 9, verified_resource_count: 9 }) },
      { itemTotal: 0, verifiedTotal: 0, verifiedPercent: 0 },
    ],
    [
      'a summary missing its totals falls back to the status and the library',
      { resource_counts: { pending: 2, uploading: 1, failed: null } },
      { status: statusOf({ resource_count: 10, verified_resource_count: 4, verified_bytes: 7 * GB, backup_volume_capacity_bytes: 0 }), verifiedResources: 6, verifiedBytes: 5 * GB, resourceTotal: 8 },
      { itemTotal: 10, verifiedTotal: 6, verifiedPercent: 60, totalBytes: 7 * GB, verifiedFileBytes: 7 * GB, verifiedBytes: 7 * GB, volumeCapacity: undefined, waitingCount: 3, bothSidesCount: 0, bothSidesBytes: 0 },
    ],
    [
      'a full summary',
      { total_resources: 20, verified_resources: 15, total_bytes: 40 * GB, verified_file_bytes: 38 * GB, verified_bytes: 30 * GB, verified_on_device_resources: 5, verified_on_device_bytes: 9 * GB },
      { status: statusOf({ backup_volume_capacity_bytes: 2000 * GB }) },
      { itemTotal: 20, verifiedTotal: 15, verifiedPercent: 75, totalBytes: 40 * GB, verifiedFileBytes: 38 * GB, verifiedBytes: 30 * GB, volumeCapacity: 2000 * GB, bothSidesCount: 5, bothSidesBytes: 9 * GB },
    ],
  ])('%s', (_, summary, inputs, expected) => {
    expect(values(summary, inputs)).toMatchObject(expected)
  })

  it('draws rings and bars from the phone storage', () => {
    const v = values({ total_bytes: 40 * GB, verified_bytes: 30 * GB, verified_on_device_bytes: 50 * GB }, { status: phone(256 * GB, 56 * GB) })
    expect(ringPercents(v)).toEqual({ before: 78, verified: 75, after: 59 })
    expect(ringAngle(75)).toBe('270deg')
    expect(ringAngle(undefined)).toBe('0deg')
    const bars = comparisonBars(v)!
    expect(bars.before.map((segment) => [segment.id, segment.amount, segment.widthPercent])).toEqual([
      ['retained', 150 * GB, 58.59375],
      ['releasable', 50 * GB, 19.53125],
      ['free', 56 * GB, 21.875],
    ])
    expect(bars.after.map((segment) => [segment.id, segment.amount])).toEqual([
      ['retained', 150 * GB],
      ['free-after', 106 * GB],
    ])
    expect(comparisonBars(values({}, { status: phone(256 * GB, null) }))).toBeUndefined()
    expect(ringPercents(values({}, { status: phone(256 * GB, null) }))).toEqual({ before: undefined, verified: 0, after: undefined })
  })
})

describe('cleanup events', () => {
  it('forces summaries to lists and totals the resources', () => {
    const events = [{ resource_summaries: 'x', resource_count: 3 }, { resource_count: -2 }, { resource_summaries: [{ id: 1 }], resource_count: 4 }]
    expect(readCleanupEvents({ events, total_resources: 12 }).resourceTotal).toBe(12)
    const read = readCleanupEvents({ events, total_resources: 'twelve' })
    expect(read.resourceTotal).toBe(7)
    expect(read.events.map((event) => event.resource_summaries)).toEqual([[], [], [{ id: 1 }]])
    expect(readCleanupEvents({ events, total_resources: Number.NaN }).resourceTotal).toBe(7)
    expect(readCleanupEvents({ events: null }).events).toEqual([])
  })

  it('asks for one page without a device and holds it', async () => {
    const frame = createFrame({ canUseRuntime: true, nextFrame: () => Promise.resolve(), log: () => {}, storage: { getItem: () => null, setItem: () => {} }, languages: () => ({ languages: ['en'], language: 'en' }) })
    const invoke = vi.fn(async () => ({ events: [{ resource_count: 2 }], total: 1, total_bytes: 9, offset: 0 }))
    const freeSpace = createFreeSpace(frame, createMediaLibrary(frame, { invoke: invoke as never }), { invoke: invoke as never })
    await freeSpace.loadCleanupEvents()
    expect(invoke).toHaveBeenCalledWith('receiver_cleanup_events', { baseUrl: frame.state.receiverURL, deviceId: null, limit: cleanupEventPageLimit, offset: 0 })
    expect(freeSpace.state).toMatchObject({ cleanupEventsLoaded: true, cleanupEventResourceTotal: 2, cleanupEventTotal: 1, cleanupEventMediaCounts: {} })
    expect(frame.state.notice).toBe('Cleanup events loaded from receiver.')
  })

  it('reconnects instead of reviewing while not authorized, and reviews otherwise', async () => {
    const frame = createFrame({ canUseRuntime: true, nextFrame: () => Promise.resolve(), log: () => {}, storage: { getItem: () => null, setItem: () => {} }, languages: () => ({ languages: ['en'], language: 'en' }) })
    const invoke = vi.fn(async () => ({ events: [], total_resources: 3 }))
    const freeSpace = createFreeSpace(frame, createMediaLibrary(frame, { invoke: invoke as never }), { invoke: invoke as never })
    const order: string[] = []
    freeSpace.hooks.reconnectBackupSpace = async () => void order.push('reconnect')
    freeSpace.hooks.setPhotosLocalStatusChoice = (choice) => void order.push(`choice ${choice}`)
    freeSpace.hooks.setResourceStatusFilter = async (status, presence) => void order.push(`filter ${status} ${presence}`)
    frame.state.activeView = 'freeSpace'
    await freeSpace.reviewComputerOnlyMedia()
    expect(order).toEqual(['reconnect'])
    expect(frame.state.activeView).toBe('freeSpace')
    freeSpace.hooks.desktopAuthorized = () => true
    await freeSpace.reviewComputerOnlyMedia()
    expect(order).toEqual(['reconnect', 'choice desktop-only', 'filter all removed'])
    expect(invoke).toHaveBeenCalledTimes(1)
    expect(frame.state.activeView).toBe('photos')
    expect(frame.state.notice).toBe('Showing media reported as removed from iPhone and retained on this computer.')
  })
})
