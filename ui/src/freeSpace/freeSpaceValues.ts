// The values of the free space view, read by it and by the overview's free-space
// strip: the library summary S first, then the space's local status T and the
// library's own totals, and the phone storage the phone reported.
import { percentOf } from '../frame/formatters'
import type { BackupSpaceLocalStatus } from '../types'

export interface LibrarySummary {
  total_resources?: number | null
  verified_resources?: number | null
  total_bytes?: number | null
  verified_file_bytes?: number | null
  verified_bytes?: number | null
  verified_on_device_resources?: number | null
  verified_on_device_bytes?: number | null
  device_presence_counts?: { present?: number | null; removed?: number | null } | null
  resource_counts?: { pending?: number | null; uploading?: number | null; failed?: number | null } | null
  [key: string]: unknown
}

export interface FreeSpaceInputs {
  summary: LibrarySummary | undefined
  status: BackupSpaceLocalStatus | undefined
  // The library's own totals, kept from its pages.
  resourceTotal?: number
  verifiedResources?: number
  verifiedBytes?: number
  cleanupEventsLoaded: boolean
  cleanupEventResourceTotal: number
}

export interface FreeSpaceValues {
  itemTotal: number
  verifiedTotal: number
  verifiedPercent: number
  totalBytes: number
  verifiedFileBytes: number
  verifiedBytes: number
  volumeCapacity: number | undefined
  bothSidesCount: number
  bothSidesBytes: number
  phoneCapacity: number | undefined
  phoneAvailable: number | undefined
  phoneUsed: number | undefined
  reviewableReleaseSize: number
  phoneUsedAfterRelease: number | undefined
  computerOnlyCount: number | undefined
  waitingCount: number
}

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value)
const orZero = (value: unknown) => (isNumber(value) ? value : 0)
const given = (value: unknown): number | undefined => (isNumber(value) ? value : undefined)

export function freeSpaceValues(inputs: FreeSpaceInputs): FreeSpaceValues {
  const s = inputs.summary ?? {}
  const t = inputs.status
  const itemTotal = given(s.total_resources) ?? Math.max(orZero(inputs.resourceTotal), orZero(t?.resource_count))
  const verifiedTotal = given(s.verified_resources) ?? Math.max(orZero(inputs.verifiedResources), orZero(t?.verified_resource_count))
  const statusBytes = Math.max(orZero(t?.verified_bytes), orZero(inputs.verifiedBytes))
  const totalBytes = given(s.total_bytes) ?? statusBytes
  const verifiedFileBytes = given(s.verified_file_bytes) ?? totalBytes
  const verifiedBytes = given(s.verified_bytes) ?? statusBytes
  const capacity = t?.backup_volume_capacity_bytes
  const volumeCapacity = isNumber(capacity) && capacity > 0 ? capacity : undefined
  const bothSidesCount = orZero(s.verified_on_device_resources)
  const bothSidesBytes = orZero(s.verified_on_device_bytes)

  const device = t?.device_info
  const reportedCapacity = device?.storage_capacity_bytes
  const phoneCapacity = isNumber(reportedCapacity) && reportedCapacity > 0 ? reportedCapacity : undefined
  const reportedAvailable = device?.storage_available_bytes
  const phoneAvailable =
    phoneCapacity !== undefined && isNumber(reportedAvailable) && reportedAvailable >= 0
      ? Math.min(phoneCapacity, reportedAvailable)
      : undefined
  const phoneUsed =
    phoneCapacity !== undefined && phoneAvailable !== undefined ? Math.max(0, phoneCapacity - phoneAvailable) : undefined
  const reviewableReleaseSize = phoneUsed === undefined ? bothSidesBytes : Math.min(bothSidesBytes, phoneUsed)
  const phoneUsedAfterRelease = phoneUsed === undefined ? undefined : Math.max(0, phoneUsed - reviewableReleaseSize)

  const removed = s.device_presence_counts?.removed
  const computerOnlyCount = isNumber(removed)
    ? removed
    : inputs.cleanupEventsLoaded
      ? inputs.cleanupEventResourceTotal
      : undefined
  const counts = s.resource_counts ?? {}
  const waitingCount = orZero(counts.pending) + orZero(counts.uploading) + orZero(counts.failed)

  return {
    itemTotal,
    verifiedTotal,
    verifiedPercent: itemTotal > 0 ? percentOf(verifiedTotal, itemTotal) : 0,
    totalBytes,
    verifiedFileBytes,
    verifiedBytes,
    volumeCapacity,
    bothSidesCount,
    bothSidesBytes,
    phoneCapacity,
    phoneAvailable,
    phoneUsed,
    reviewableReleaseSize,
    phoneUsedAfterRelease,
    computerOnlyCount,
    waitingCount,
  }
}

// The three ring cards' percentages; the arc is percent × 3.6 degrees.
export function ringPercents(values: FreeSpaceValues) {
  const usedOf = (used: number | undefined) =>
    used === undefined || values.phoneCapacity === undefined ? undefined : percentOf(used, values.phoneCapacity)
  return {
    before: usedOf(values.phoneUsed),
    verified: percentOf(values.verifiedBytes, values.totalBytes),
    after: usedOf(values.phoneUsedAfterRelease),
  }
}

export const ringAngle = (percent: number | undefined) => `${(percent ?? 0) * 3.6}deg`

export interface BarSegment {
  id: 'retained' | 'releasable' | 'free' | 'free-after'
  amount: number
  widthPercent: number
}

// The two stacked bars, or undefined while the phone's storage is not known.
export function comparisonBars(values: FreeSpaceValues): { before: BarSegment[]; after: BarSegment[] } | undefined {
  const { phoneCapacity: capacity, phoneUsed: used, phoneUsedAfterRelease: after } = values
  if (capacity === undefined || used === undefined || after === undefined) return undefined
  const releasable = Math.min(values.reviewableReleaseSize, used)
  const segment = (id: BarSegment['id'], amount: number): BarSegment => ({
    id,
    amount,
    widthPercent: Math.max(0, (amount / capacity) * 100),
  })
  return {
    before: [
      segment('retained', Math.max(0, used - releasable)),
      segment('releasable', releasable),
      segment('free', Math.max(0, capacity - used)),
    ],
    after: [segment('retained', after), segment('free-after', Math.max(0, capacity - after))],
  }
}
