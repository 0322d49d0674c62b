// Audits of one resource or of the whole library page by page, the receiver's
// background scan with its summary re-poll, and the diagnostics export.
import { reactive } from 'vue'
import { invoke as bridgeInvoke } from '../bridge'
import { redactError } from '../frame/errors'
import type { Frame } from '../frame/frame'
import type { Key } from '../i18n/keys'
import { translateText, type TranslationParams } from '../i18n/translate'
import { fileFormat } from './libraryRows'
import type { ResourceRecord } from './types'

export const auditPageLimit = 25
export const scanRepollDelay = 750

export interface LibraryAuditOptions {
  invoke?: <T>(name: string, payload?: Record<string, unknown>) => Promise<T>
  pageRecords: () => ResourceRecord[]
  // The current page's filters and offset: status, devicePresence, resourceKind,
  // sort, deviceId, query, offset.
  filterPayload: () => Record<string, unknown>
  // Quiet reloads: no notice, no working line.
  reloadSummary: () => Promise<void>
  reloadPage: () => Promise<void>
}

type AuditFrame = Pick<
  Frame,
  'state' | 'canUseRuntime' | 'translate' | 'withTask' | 'setNotice' | 'clearError' | 'handleError' | 'reportAuditFailure'
>

interface ResourceAuditReply {
  resource_id?: unknown
  filename?: unknown
  status?: unknown
  error?: unknown
  cleanup_safe?: unknown
}

interface AuditFailure {
  error?: unknown
  filename?: unknown
}

interface AuditPage {
  audit_id?: unknown
  total?: unknown
  checked?: unknown
  passed?: unknown
  failed?: unknown
  failures?: unknown
  has_more?: unknown
  next_offset?: unknown
}

interface DiagnosticsExportResult {
  path?: unknown
  resource_count?: unknown
}

const text = (value: unknown) => (typeof value === 'string' ? value : '')
const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0)

type Translate = (key: Key, params?: TranslationParams) => string
const english: Translate = (key, params) => translateText(key, 'en', params)

// "Backup resource .JPG": the row's file format rule, on the reply's file name.
export function auditResultTitle(reply: { filename?: unknown }, translate: Translate = english): string {
  return translate('Backup resource {extension}', { extension: fileFormat({ resource_id: '', filename: text(reply.filename) }, translate) })
}

// One library audit loop. An audit id belongs to the receiver that gave it, so
// its cancel goes there even after the selected space changed.
interface AuditRun {
  auditID: string
  receiverURL: string
  stopRequested: boolean
  cancelSentFor: string
  // The library was cleared meanwhile: the loop ends without writing the new
  // library's lines or notices.
  cleared: boolean
}

export function createLibraryAudit(frame: AuditFrame, options: LibraryAuditOptions) {
  const invoke = options.invoke ?? bridgeInvoke
  const t: Translate = (key, params) => frame.translate(key, params)
  let running: AuditRun | undefined
  let repollTimer: ReturnType<typeof setTimeout> | undefined

  async function auditMediaLibraryResource(resourceId: string): Promise<void> {
    const record = options.pageRecords().find((candidate) => candidate.resource_id === resourceId)
    if (!record || !frame.canUseRuntime) return
    try {
      await frame.withTask('Auditing one resource', async () => {
        const reply = await invoke<ResourceAuditReply>('receiver_resource_audit', {
          baseUrl: frame.state.receiverURL,
          uploadId: record.upload_id,
          resourceId: record.resource_id,
        })
        audit.auditedResourceID = text(reply.resource_id)
        const status = text(reply.status)
        const error = text(reply.error)
        const detail = error ? redactError(error) : status
        const bad = reply.cleanup_safe === false || status !== 'verified'
        const resource = auditResultTitle(reply, t)
        audit.latestAuditSummary = bad
          ? t('Resource audit result: {resource}, {detail}', { resource, detail })
          : t('Resource audit verified: {resource}', { resource })
        frame.setNotice(t('Resource audit completed.'))
        if (bad) frame.reportAuditFailure(1, detail)
        frame.clearError()
      })
    } catch (error) {
      frame.handleError(error)
      return
    }
    await options.reloadSummary()
    await options.reloadPage()
  }

  async function sendCancel(run: AuditRun): Promise<void> {
    if (!run.auditID || run.cancelSentFor === run.auditID) return
    run.cancelSentFor = run.auditID
    try {
      await invoke('receiver_library_audit', {
        baseUrl: run.receiverURL,
        limit: auditPageLimit,
        offset: 0,
        auditId: run.auditID,
        cancel: true,
      })
    } catch {
      // The stop still takes effect at the next page boundary.
    }
  }

  async function cancelLibraryAudit(): Promise<void> {
    const run = running
    // A loop of a cleared library is already stopping; the new library has no audit.
    if (!run || run.cleared || !audit.isLibraryAuditRunning) return
    run.stopRequested = true
    audit.latestAuditSummary = t('Canceling backup library audit…')
    await sendCancel(run)
  }

  // Runs the pages in turn; true when the loop went through to the last page.
  async function auditPages(run: AuditRun): Promise<boolean> {
    const sums = { checked: 0, passed: 0, failed: 0, total: 0 }
    let firstFailure: AuditFailure | undefined
    let offset = 0
    try {
      for (;;) {
        const baseUrl = frame.state.receiverURL
        const page = await invoke<AuditPage>('receiver_library_audit', {
          baseUrl,
          limit: auditPageLimit,
          offset,
          auditId: run.auditID || null,
          cancel: false,
        })
        run.auditID = text(page.audit_id)
        run.receiverURL = baseUrl
        sums.total = count(page.total)
        sums.checked += count(page.checked)
        sums.passed += count(page.passed)
        sums.failed += count(page.failed)
        if (!firstFailure && Array.isArray(page.failures) && page.failures.length > 0) {
          const first: unknown = page.failures[0]
          firstFailure = first !== null && typeof first === 'object' ? (first as AuditFailure) : {}
        }
        if (!run.cleared) {
          audit.latestAuditSummary = t('Auditing backup library: {checked} of {total} checked.', {
            checked: sums.checked,
            total: sums.total,
          })
        }
        if (run.stopRequested) {
          await sendCancel(run)
          if (!run.cleared) {
            frame.setNotice(t('Backup library audit canceled.'))
            frame.clearError()
          }
          return false
        }
        if (page.has_more !== true) break
        // A page that does not move the offset forward would be asked for forever.
        const next = page.next_offset
        if (typeof next !== 'number' || !Number.isFinite(next) || next <= offset) {
          throw `library audit did not advance past offset ${offset}`
        }
        offset = next
      }
    } catch (error) {
      if (run.cleared) return false
      if (run.stopRequested) {
        audit.latestAuditSummary = t('Backup library audit canceled after {checked} of {total}.', {
          checked: sums.checked,
          total: sums.total,
        })
        frame.setNotice(t('Backup library audit canceled.'))
        frame.clearError()
      } else {
        frame.handleError(error)
      }
      return false
    }
    audit.latestAuditSummary = t('Checked {checked}, passed {passed}, failed {failed}.', {
      checked: sums.checked,
      passed: sums.passed,
      failed: sums.failed,
    })
    frame.setNotice(t(sums.failed > 0 ? 'Library audit completed with failures.' : 'Library audit completed.'))
    if (sums.failed > 0) {
      const error = text(firstFailure?.error)
      frame.reportAuditFailure(sums.failed, error ? redactError(error) : text(firstFailure?.filename))
    }
    frame.clearError()
    return true
  }

  async function auditLibrary(): Promise<void> {
    if (!frame.canUseRuntime) return
    if (audit.isLibraryAuditRunning) return cancelLibraryAudit()
    const run: AuditRun = { auditID: '', receiverURL: frame.state.receiverURL, stopRequested: false, cancelSentFor: '', cleared: false }
    running = run
    audit.isLibraryAuditRunning = true
    let completed = false
    try {
      completed = await frame.withTask('Auditing backup resources', () => auditPages(run))
    } finally {
      if (running === run) running = undefined
      audit.isLibraryAuditRunning = false
    }
    if (completed) {
      await options.reloadSummary()
      await options.reloadPage()
    }
  }

  // Both discovery calls: ask the receiver, read the summary again, say so.
  async function discoveryCall(command: string, notice: Key): Promise<void> {
    await invoke(command, { baseUrl: frame.state.receiverURL })
    await options.reloadSummary()
    frame.setNotice(t(notice))
    frame.clearError()
  }

  async function refreshLibraryDiscovery(): Promise<void> {
    if (!frame.canUseRuntime) return
    try {
      await frame.withTask('Scanning backup space', () =>
        discoveryCall('receiver_library_discovery_refresh', 'Backup space scan continues in the background.'),
      )
    } catch (error) {
      frame.handleError(error)
    }
  }

  async function cancelLibraryDiscovery(): Promise<void> {
    if (!frame.canUseRuntime) return
    try {
      await discoveryCall('receiver_library_discovery_cancel', 'Backup space scan cancellation requested.')
    } catch (error) {
      frame.handleError(error)
    }
  }

  async function exportDiagnostics(): Promise<void> {
    if (!frame.canUseRuntime) return
    const filters = options.filterPayload()
    const pick = (name: string) => filters[name] ?? null
    try {
      await frame.withTask('Exporting diagnostics', async () => {
        const reply = await invoke<DiagnosticsExportResult>('receiver_export_diagnostics', {
          baseUrl: frame.state.receiverURL,
          status: pick('status'),
          devicePresence: pick('devicePresence'),
          resourceKind: pick('resourceKind'),
          sort: pick('sort'),
          deviceId: pick('deviceId'),
          query: pick('query'),
          limit: auditPageLimit,
          offset: count(filters.offset),
        })
        audit.latestDiagnosticPath = text(reply.path)
        frame.setNotice(
          t('Diagnostics exported: {count} resource(s). Open it from diagnostic actions; copied summaries stay share-safe.', {
            count: count(reply.resource_count),
          }),
        )
        frame.clearError()
      })
    } catch (error) {
      frame.handleError(error)
    }
  }

  function stopRepoll() {
    clearTimeout(repollTimer)
    repollTimer = undefined
  }

  // While the receiver scans, the summary is read again 750 ms after each reply.
  function summaryLoaded(summary: Record<string, unknown> | null | undefined) {
    stopRepoll()
    const discovery = summary?.media_discovery as { running?: unknown } | null | undefined
    if (discovery?.running !== true) return
    repollTimer = setTimeout(() => {
      repollTimer = undefined
      void options.reloadSummary()
    }, scanRepollDelay)
  }

  function clear() {
    if (running) {
      running.stopRequested = true
      running.cleared = true
    }
    audit.latestAuditSummary = ''
    audit.auditedResourceID = ''
    audit.latestDiagnosticPath = ''
    stopRepoll()
  }

  const audit = reactive({
    latestAuditSummary: '',
    isLibraryAuditRunning: false,
    auditedResourceID: '',
    latestDiagnosticPath: '',
    auditMediaLibraryResource,
    auditLibrary,
    cancelLibraryAudit,
    refreshLibraryDiscovery,
    cancelLibraryDiscovery,
    exportDiagnostics,
    summaryLoaded,
    summaryFailed: stopRepoll,
    clear,
    unmount: stopRepoll,
  })
  return audit
}

export type LibraryAudit = ReturnType<typeof createLibraryAudit>
