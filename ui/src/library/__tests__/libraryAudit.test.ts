// Audits, scans and the export against a scripted receiver, with the real frame's
// notices, working line and issue handling.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createFrame, frameKey } from '../../frame/frame'
import { auditResultTitle, createLibraryAudit, type LibraryAuditOptions } from '../libraryAudit'
import MediaScanBanner from '../MediaScanBanner.vue'
import type { ResourceRecord } from '../types'

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

interface Call {
  name: string
  payload: Record<string, unknown>
}

type Answer = (payload: Record<string, unknown>) => unknown

// Answers each command by its script; a script returning a promise holds the call.
function setup(script: Record<string, Answer>, options: Partial<LibraryAuditOptions> = {}) {
  const frame = createFrame({
    canUseRuntime: true,
    storage: { getItem: () => null, setItem: () => {} },
    languages: () => ({ languages: ['en-US'], language: 'en-US' }),
  })
  const calls: Call[] = []
  const reloads: string[] = []
  const reportAuditFailure = vi.spyOn(frame, 'reportAuditFailure')
  const invoke = async <T>(name: string, payload: Record<string, unknown> = {}) => {
    calls.push({ name, payload })
    const answer = script[name]
    if (!answer) throw `Command ${name} not found`
    return (await answer(payload)) as T
  }
  const audit = createLibraryAudit(frame, {
    invoke,
    pageRecords: () => [],
    filterPayload: () => ({}),
    reloadSummary: async () => {
      reloads.push('summary')
    },
    reloadPage: async () => {
      reloads.push('page')
    },
    ...options,
  })
  const named = (name: string) => calls.filter((call) => call.name === name).map((call) => call.payload)
  return { frame, audit, calls, reloads, reportAuditFailure, named }
}

function deferred() {
  let resolve!: (value: unknown) => void
  let reject!: (error: unknown) => void
  const promise = new Promise((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

// Pages of 25 over `total` items, with the failures a page reports.
function auditPages(total: number, failures: Record<number, { error?: string | null; filename?: string }[]> = {}) {
  return (payload: Record<string, unknown>) => {
    const offset = payload.offset as number
    const checked = Math.min(25, total - offset)
    const pageFailures = failures[offset] ?? []
    return {
      audit_id: 'audit-7',
      total,
      checked,
      passed: checked - pageFailures.length,
      failed: pageFailures.length,
      failures: pageFailures,
      has_more: offset + checked < total,
      next_offset: offset + checked,
    }
  }
}

describe('library audit', () => {
  it('walks 60 items in pages of 25 under one audit id, then reports and reloads', async () => {
    const { frame, audit, named, reloads, reportAuditFailure } = setup({ receiver_library_audit: auditPages(60) })
    const running = audit.auditLibrary()
    expect(audit.isLibraryAuditRunning).toBe(true)
    expect(frame.state.workingLabel).toBe('Auditing backup resources')
    await running

    expect(named('receiver_library_audit')).toEqual([
      { baseUrl: 'http://127.0.0.1:8765', limit: 25, offset: 0, auditId: null, cancel: false },
      { baseUrl: 'http://127.0.0.1:8765', limit: 25, offset: 25, auditId: 'audit-7', cancel: false },
      { baseUrl: 'http://127.0.0.1:8765', limit: 25, offset: 50, auditId: 'audit-7', cancel: false },
    ])
    expect(audit.latestAuditSummary).toBe('Checked 60, passed 60, failed 0.')
    expect(frame.state.notice).toBe('Library audit completed.')
    expect(reportAuditFailure).not.toHaveBeenCalled()
    expect(reloads).toEqual(['summary', 'page'])
    expect(audit.isLibraryAuditRunning).toBe(false)
    expect(frame.state.workingLabel).toBe('')
  })

  it('raises one verification issue with the count and the first failure redacted', async () => {
    const failures = {
      25: [
        { error: 'sha256 mismatch for /home/ana/Pictures/IMG_1.JPG', filename: 'IMG_1.JPG' },
        { error: 'size mismatch', filename: 'IMG_2.JPG' },
      ],
    }
    const { frame, audit, reportAuditFailure } = setup({ receiver_library_audit: auditPages(60, failures) })
    await audit.auditLibrary()
    expect(audit.latestAuditSummary).toBe('Checked 60, passed 58, failed 2.')
    expect(frame.state.notice).toBe('Library audit completed with failures.')
    expect(reportAuditFailure).toHaveBeenCalledTimes(1)
    expect(reportAuditFailure).toHaveBeenCalledWith(2, 'sha256 mismatch for [local-path]')
    expect(frame.issues.state.currentIssue?.kind).toBe('verification-failed')
  })

  it('takes the first failure\'s file name when it has no error text', async () => {
    const failures = { 0: [{ error: null, filename: 'IMG_9.HEIC' }] }
    const { audit, reportAuditFailure } = setup({ receiver_library_audit: auditPages(10, failures) })
    await audit.auditLibrary()
    expect(reportAuditFailure).toHaveBeenCalledWith(1, 'IMG_9.HEIC')
  })

  it.each([
    ['"Cancel audit"', 'returns', 'Auditing backup library: 50 of 60 checked.'],
    ['pressing the audit again', 'fails', 'Backup library audit canceled after 25 of 60.'],
  ])('%s while page 2 is in flight, which then %s: one cancel, no reload', async (_, outcome, line) => {
    const second = deferred()
    const pages = auditPages(60)
    const { frame, audit, named, reloads } = setup({
      receiver_library_audit: (payload) => {
        if (payload.cancel) return { audit_id: 'audit-7', cancelled: true }
        return payload.offset === 25 ? second.promise.then(() => pages(payload)) : pages(payload)
      },
    })
    const running = audit.auditLibrary()
    await settle()
    if (line.startsWith('Auditing')) await audit.cancelLibraryAudit()
    else await audit.auditLibrary()
    expect(audit.latestAuditSummary).toBe('Canceling backup library audit…')
    const cancels = () => named('receiver_library_audit').filter((payload) => payload.cancel)
    expect(cancels()).toEqual([{ baseUrl: 'http://127.0.0.1:8765', limit: 25, offset: 0, auditId: 'audit-7', cancel: true }])

    if (outcome === 'returns') second.resolve(undefined)
    else second.reject('library audit was cancelled')
    await running
    expect(cancels()).toHaveLength(1)
    expect(named('receiver_library_audit').map((payload) => payload.offset)).toEqual([0, 25, 0])
    expect(audit.latestAuditSummary).toBe(line)
    expect(frame.state.notice).toBe('Backup library audit canceled.')
    expect(frame.state.errorMessage).toBe('')
    expect(reloads).toEqual([])
    expect(audit.isLibraryAuditRunning).toBe(false)
  })

  it('sends the cancel once the first page gives the audit id, and ignores its failure', async () => {
    const first = deferred()
    const pages = auditPages(60)
    const { frame, audit, named } = setup({
      receiver_library_audit: (payload) => {
        if (payload.cancel) throw 'receiver request failed: connection reset'
        return first.promise.then(() => pages(payload))
      },
    })
    const running = audit.auditLibrary()
    await audit.cancelLibraryAudit()
    expect(named('receiver_library_audit')).toHaveLength(1)
    first.resolve(undefined)
    await running
    expect(named('receiver_library_audit').map((payload) => [payload.offset, payload.auditId, payload.cancel])).toEqual([
      [0, null, false],
      [0, 'audit-7', true],
    ])
    expect(frame.state.notice).toBe('Backup library audit canceled.')
    expect(frame.state.errorMessage).toBe('')
  })

  it.each([
    ['the same offset', 0, 'library audit did not advance past offset 0'],
    ['an offset behind', -25, 'library audit did not advance past offset 0'],
    ['no offset', undefined, 'library audit did not advance past offset 0'],
    ['a text', '25', 'library audit did not advance past offset 0'],
  ])('ends as a failed call when has_more comes with %s', async (_, nextOffset, detail) => {
    const { frame, audit, named, reloads } = setup({
      receiver_library_audit: () => ({ audit_id: 'audit-7', total: 60, checked: 25, passed: 25, failed: 0, failures: [], has_more: true, next_offset: nextOffset }),
    })
    await audit.auditLibrary()
    expect(named('receiver_library_audit')).toHaveLength(1)
    expect(frame.state.errorDetail).toBe(detail)
    expect(frame.state.errorMessage).toBe('Corvanta could not complete that action.')
    expect(reloads).toEqual([])
    expect(audit.isLibraryAuditRunning).toBe(false)
  })

  it('a failed page without a stop goes to the error handling', async () => {
    const { frame, audit } = setup({ receiver_library_audit: () => Promise.reject('receiver request failed: timed out') })
    await audit.auditLibrary()
    expect(frame.state.errorMessage).toBe('Receiver is not reachable. Check that Corvanta Desktop and the iPhone are on the same local network.')
    expect(frame.state.notice).toBe('')
  })

  it('clearing the library mid-audit stops it without writing into the new library, and cancels on the old receiver', async () => {
    const second = deferred()
    const pages = auditPages(60)
    const { frame, audit, named, reloads } = setup({
      receiver_library_audit: (payload) => {
        if (payload.cancel) return { cancelled: true }
        return payload.offset === 25 ? second.promise.then(() => pages(payload)) : pages(payload)
      },
    })
    const running = audit.auditLibrary()
    await settle()
    audit.clear()
    frame.state.receiverURL = 'https://192.168.1.9:8766'
    await audit.cancelLibraryAudit()
    expect(audit.latestAuditSummary).toBe('')
    second.resolve(undefined)
    await running
    expect(audit.latestAuditSummary).toBe('')
    expect(frame.state.notice).toBe('')
    expect(named('receiver_library_audit').filter((payload) => payload.cancel)).toEqual([
      { baseUrl: 'http://127.0.0.1:8765', limit: 25, offset: 0, auditId: 'audit-7', cancel: true },
    ])
    expect(reloads).toEqual([])
    expect(audit.isLibraryAuditRunning).toBe(false)
  })
})

describe('single-resource audit', () => {
  const record: ResourceRecord = { resource_id: 'res-1', upload_id: 'up-1', filename: 'IMG_1.jpg' }

  it.each([
    [{ status: 'verified', error: null, cleanup_safe: true }, 'Resource audit verified: Backup resource .JPG', undefined],
    [{ status: 'verified', error: '', cleanup_safe: false }, 'Resource audit result: Backup resource .JPG, verified', 'verified'],
    [
      { status: 'failed', error: 'sha256 mismatch at /home/ana/x.jpg', cleanup_safe: false },
      'Resource audit result: Backup resource .JPG, sha256 mismatch at [local-path]',
      'sha256 mismatch at [local-path]',
    ],
  ])('%o', async (reply, line, failureDetail) => {
    const { frame, audit, named, reloads, reportAuditFailure } = setup(
      { receiver_resource_audit: () => ({ resource_id: 'res-1', filename: 'IMG_1.jpg', ...reply }) },
      { pageRecords: () => [record] },
    )
    await audit.auditMediaLibraryResource('res-1')
    expect(named('receiver_resource_audit')).toEqual([{ baseUrl: 'http://127.0.0.1:8765', uploadId: 'up-1', resourceId: 'res-1' }])
    expect(audit.auditedResourceID).toBe('res-1')
    expect(audit.latestAuditSummary).toBe(line)
    expect(frame.state.notice).toBe('Resource audit completed.')
    if (failureDetail === undefined) expect(reportAuditFailure).not.toHaveBeenCalled()
    else expect(reportAuditFailure).toHaveBeenCalledWith(1, failureDetail)
    expect(reloads).toEqual(['summary', 'page'])
  })

  it('does nothing for an id off the page, and a failed call changes nothing else', async () => {
    const { frame, audit, calls, reloads } = setup(
      { receiver_resource_audit: () => Promise.reject('resource changed during audit') },
      { pageRecords: () => [record] },
    )
    await audit.auditMediaLibraryResource('elsewhere')
    expect(calls).toEqual([])
    await audit.auditMediaLibraryResource('res-1')
    expect(frame.state.errorDetail).toBe('resource changed during audit')
    expect(audit.latestAuditSummary).toBe('')
    expect(reloads).toEqual([])
  })

  it.each([
    ['IMG_0001.heic', 'Backup resource .HEIC'],
    [' clip.tar.mp4 ', 'Backup resource .MP4'],
    ['README', 'Backup resource Unknown extension'],
    ['photo.', 'Backup resource Unknown extension'],
    [undefined, 'Backup resource Unknown extension'],
  ])('auditResultTitle(%s)', (filename, title) => {
    expect(auditResultTitle({ filename })).toBe(title)
  })
})

describe('scans and the export', () => {
  afterEach(() => {
    vi.useRealTimers()
  })

  it('re-reads the summary 750 ms after each reply while a scan runs', async () => {
    vi.useFakeTimers()
    const summaries = [true, true, false]
    let reads = 0
    const { audit } = setup(
      {},
      {
        reloadSummary: async () => {
          reads += 1
          audit.summaryLoaded({ media_discovery: { running: summaries[reads - 1] } })
        },
      },
    )
    audit.summaryLoaded({ media_discovery: { running: true, scanned_files: 3 } })
    // A second reply cancels the pending re-read instead of adding one.
    await vi.advanceTimersByTimeAsync(500)
    audit.summaryLoaded({ media_discovery: { running: true } })
    await vi.advanceTimersByTimeAsync(749)
    expect(reads).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(reads).toBe(1)
    await vi.advanceTimersByTimeAsync(5000)
    expect(reads).toBe(3)

    // A failed load, clearing and going away each end the chain.
    for (const end of [() => audit.summaryFailed(), () => audit.clear(), () => audit.unmount()]) {
      audit.summaryLoaded({ media_discovery: { running: true } })
      end()
      await vi.advanceTimersByTimeAsync(1000)
    }
    expect(reads).toBe(3)
  })

  it('starts and stops the scan, reloading the summary at once', async () => {
    const { frame, audit, calls, reloads } = setup({
      receiver_library_discovery_refresh: () => ({ requested: true }),
      receiver_library_discovery_cancel: () => ({ cancel_requested: true }),
    })
    await audit.refreshLibraryDiscovery()
    expect(frame.state.notice).toBe('Backup space scan continues in the background.')
    await audit.cancelLibraryDiscovery()
    expect(frame.state.notice).toBe('Backup space scan cancellation requested.')
    expect(calls).toEqual([
      { name: 'receiver_library_discovery_refresh', payload: { baseUrl: 'http://127.0.0.1:8765' } },
      { name: 'receiver_library_discovery_cancel', payload: { baseUrl: 'http://127.0.0.1:8765' } },
    ])
    expect(reloads).toEqual(['summary', 'summary'])
  })

  it('exports the page filtered to "failed" on page 2 with its offset and no cursor', async () => {
    const { frame, audit, named } = setup(
      { receiver_export_diagnostics: () => ({ path: '/srv/family/.corvanta/diagnostics/export.json', generated_at: 'x', resource_count: 1 }) },
      {
        filterPayload: () => ({
          status: 'failed',
          devicePresence: null,
          resourceKind: null,
          sort: 'date',
          deviceId: null,
          query: null,
          offset: 25,
          cursor: 'c-25',
        }),
      },
    )
    await audit.exportDiagnostics()
    expect(named('receiver_export_diagnostics')).toEqual([
      {
        baseUrl: 'http://127.0.0.1:8765',
        status: 'failed',
        devicePresence: null,
        resourceKind: null,
        sort: 'date',
        deviceId: null,
        query: null,
        limit: 25,
        offset: 25,
      },
    ])
    expect(audit.latestDiagnosticPath).toBe('/srv/family/.corvanta/diagnostics/export.json')
    expect(frame.state.notice).toBe(
      'Diagnostics exported: 1 resource. Open it from diagnostic actions; copied summaries stay share-safe.',
    )
  })

  it('does nothing outside the desktop shell', async () => {
    const frame = createFrame({ canUseRuntime: false, storage: { getItem: () => null, setItem: () => {} } })
    const invoke = vi.fn()
    const audit = createLibraryAudit(frame, {
      invoke,
      pageRecords: () => [{ resource_id: 'r' }],
      filterPayload: () => ({}),
      reloadSummary: async () => {},
      reloadPage: async () => {},
    })
    await audit.auditLibrary()
    await audit.auditMediaLibraryResource('r')
    await audit.refreshLibraryDiscovery()
    await audit.exportDiagnostics()
    expect(invoke).not.toHaveBeenCalled()
  })
})

describe('MediaScanBanner', () => {
  const frame = createFrame({ canUseRuntime: false, storage: { getItem: () => null, setItem: () => {} } })
  type Discovery = { running?: boolean; scanned_files?: number; imported_files?: number } | undefined
  const banner = (props: { visible: boolean; discovery: Discovery }) => mount(MediaScanBanner, { props, global: { provide: { [frameKey as symbol]: frame } } })

  it('shows a running scan with its counts and a Stop scan that stays enabled', async () => {
    const running = banner({ visible: true, discovery: { running: true, scanned_files: 120, imported_files: 4 } })
    expect(running.get('[role="status"]').attributes('aria-live')).toBe('polite')
    expect(running.text()).toContain('Scanning backup space in the background')
    expect(running.text()).toContain('Scanned 120 files · added 4')
    const stop = running.get('button')
    expect(stop.attributes('disabled')).toBeUndefined()
    await stop.trigger('click')
    expect(running.emitted('stop')).toHaveLength(1)

    for (const props of [{ visible: false, discovery: { running: true } }, { visible: true, discovery: { running: false } }, { visible: true, discovery: undefined }]) {
      expect(banner(props).find('[role="status"]').exists()).toBe(false)
    }
  })
})
