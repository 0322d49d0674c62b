// The issues waiting to be shown: the current one, a queue of at most three, and
// the fingerprints the user dismissed, each kept away for five minutes unless a
// presentation is forced.
import { reactive } from 'vue'
import type { IssueKind } from '../errors'
import type { Issue } from './issue'

export const dismissalMs = 300000
export const queueLimit = 3

export function createIssueStore(now: () => number = () => Date.now()) {
  const state = reactive({
    currentIssue: undefined as Issue | undefined,
    queue: [] as Issue[],
  })
  const dismissed = new Map<string, number>()

  function showNext() {
    state.currentIssue = state.queue.shift()
  }

  function presentIssue(issue: Issue, force = false): boolean {
    const current = state.currentIssue
    if (current?.fingerprint === issue.fingerprint) {
      // A periodic re-evaluation of the shown issue knows its facts, not the
      // error text that first raised it: that text stays in the technical details.
      state.currentIssue = issue.technicalDetail === undefined && current.technicalDetail !== undefined ? { ...issue, technicalDetail: current.technicalDetail } : issue
      return false
    }
    if (state.queue.some((queued) => queued.fingerprint === issue.fingerprint)) return false
    const dismissedAt = dismissed.get(issue.fingerprint)
    if (!force && dismissedAt !== undefined && now() - dismissedAt < dismissalMs) return false
    if (current && issue.blocking && !current.blocking) {
      state.currentIssue = issue
      state.queue = [current, ...state.queue.filter((queued) => queued.fingerprint !== current.fingerprint)].slice(0, queueLimit)
      return true
    }
    if (current) {
      state.queue = [...state.queue, issue].slice(-queueLimit)
      return true
    }
    state.currentIssue = issue
    return true
  }

  function dismissIssue() {
    if (state.currentIssue) dismissed.set(state.currentIssue.fingerprint, now())
    showNext()
  }

  function completeIssue() {
    showNext()
  }

  function resolveIssue(kind: IssueKind, spaceID?: string) {
    const matches = (issue: Issue) => issue.kind === kind && (spaceID === undefined || issue.spaceID === spaceID)
    state.queue = state.queue.filter((issue) => !matches(issue))
    if (state.currentIssue && matches(state.currentIssue)) showNext()
  }

  function clearIssues() {
    state.currentIssue = undefined
    state.queue = []
  }

  return { state, presentIssue, dismissIssue, completeIssue, resolveIssue, clearIssues }
}

export type IssueStore = ReturnType<typeof createIssueStore>
