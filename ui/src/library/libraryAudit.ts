// Stub until the queue and audits land.
import { reactive } from 'vue'
import type { Frame } from '../frame/frame'
import type { ResourceRecord } from './types'

export interface LibraryAuditOptions {
  invoke?: <T>(name: string, payload?: Record<string, unknown>) => Promise<T>
  pageRecords: () => ResourceRecord[]
  filterPayload: () => Record<string, unknown>
  reloadSummary: () => Promise<void>
  reloadPage: () => Promise<void>
}

export function createLibraryAudit(
  _frame: Pick<Frame, 'state' | 'canUseRuntime' | 'translate' | 'withTask' | 'setNotice' | 'clearError' | 'handleError' | 'reportAuditFailure'>,
  _options: LibraryAuditOptions,
) {
  return reactive({
    latestAuditSummary: '',
    isLibraryAuditRunning: false,
    auditedResourceID: '',
    latestDiagnosticPath: '',
    auditMediaLibraryResource: async (_resourceId: string): Promise<void> => {},
    auditLibrary: async (): Promise<void> => {},
    cancelLibraryAudit: async (): Promise<void> => {},
    refreshLibraryDiscovery: async (): Promise<void> => {},
    cancelLibraryDiscovery: async (): Promise<void> => {},
    exportDiagnostics: async (): Promise<void> => {},
    summaryLoaded: (_summary: Record<string, unknown>) => {},
    summaryFailed: () => {},
    clear: () => {},
    unmount: () => {},
  })
}

export function auditResultTitle(reply: { filename?: string }): string {
  return reply.filename ?? ''
}
