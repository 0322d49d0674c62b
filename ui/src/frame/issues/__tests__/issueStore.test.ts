import { describe, expect, it } from 'vitest'
import type { IssueKind } from '../../errors'
import { buildIssue, networkLabel, type IssueContext } from '../issue'
import { createIssueStore, dismissalMs } from '../issueStore'

const space = { id: 'space-1', name: 'Family', path: '/srv/family', created_at: 'x', updated_at: 'x' }
const context: IssueContext = {
  selectedSpace: space,
  statusFor: () => undefined,
  receiverURL: 'http://127.0.0.1:8765',
  networkLabel: { key: 'Run connection test' },
  environmentChecked: false,
  formatTimestamp: (text) => text,
  spaceDeviceLabel: () => 'iPhone',
  now: 0,
}
const issue = (kind: IssueKind, detail: string = kind) => buildIssue(kind, { space, fingerprintDetail: detail }, context)

function storeAt() {
  let clock = 0
  const store = createIssueStore(() => clock)
  return { store, advance: (ms: number) => (clock += ms) }
}

describe('presentIssue', () => {
  it('keeps one issue for the same error twice', () => {
    const { store } = storeAt()
    expect(store.presentIssue(issue('receiver-start'))).toBe(true)
    expect(store.presentIssue(issue('receiver-start'))).toBe(false)
    expect(store.state.queue).toEqual([])
  })

  it('keeps the technical detail of the shown issue through an update without one', () => {
    const { store } = storeAt()
    const audited = (detail?: string) => buildIssue('verification-failed', { space, failureCount: 1, detail, fingerprintDetail: 'audit' }, context)
    store.presentIssue(audited('sha256 mismatch for [path]'), true)
    store.presentIssue(audited())
    expect(store.state.currentIssue?.technicalDetail).toBe('sha256 mismatch for [path]')
    store.presentIssue(audited('size mismatch'))
    expect(store.state.currentIssue?.technicalDetail).toBe('size mismatch')
  })

  it('keeps a dismissed issue away for five minutes unless forced', () => {
    const { store, advance } = storeAt()
    store.presentIssue(issue('receiver-start'))
    store.dismissIssue()
    advance(dismissalMs - 1)
    expect(store.presentIssue(issue('receiver-start'))).toBe(false)
    expect(store.presentIssue(issue('receiver-start'), true)).toBe(true)
    store.completeIssue()
    advance(1)
    expect(store.presentIssue(issue('receiver-start'))).toBe(true)
  })

  it('puts a blocking issue over a non-blocking one, which comes back after it', () => {
    const { store } = storeAt()
    store.presentIssue(issue('device-disconnected'))
    store.presentIssue(issue('missing-folder'))
    expect(store.state.currentIssue?.kind).toBe('missing-folder')
    store.dismissIssue()
    expect(store.state.currentIssue?.kind).toBe('device-disconnected')
  })

  it('keeps the three newest waiting issues', () => {
    const { store } = storeAt()
    for (const detail of ['one', 'two', 'three', 'four', 'five']) store.presentIssue(issue('generic', detail))
    expect(store.state.currentIssue?.fingerprint).toBe('generic:space-1:one')
    expect(store.state.queue.map((queued) => queued.fingerprint)).toEqual([
      'generic:space-1:three',
      'generic:space-1:four',
      'generic:space-1:five',
    ])
  })

  it('resolves by kind and space', () => {
    const { store } = storeAt()
    store.presentIssue(issue('receiver-start'))
    store.presentIssue(issue('low-disk'))
    store.resolveIssue('receiver-start', 'space-1')
    expect(store.state.currentIssue?.kind).toBe('low-disk')
    store.resolveIssue('low-disk', 'other')
    expect(store.state.currentIssue?.kind).toBe('low-disk')
    store.clearIssues()
    expect(store.state.currentIssue).toBeUndefined()
  })
})

describe('the issue record', () => {
  it.each<[IssueKind, Parameters<typeof buildIssue>[1], string, string, boolean]>([
    ['low-disk', { space, fingerprintDetail: 'ignored' }, 'low-disk:space-1:', 'corvanta-issue-low-disk-low-disk-space-1-', true],
    ['missing-folder', { space: { ...space, id: 'space-AbC' }, fingerprintDetail: '/srv/family photos' }, 'missing-folder:space-AbC:/srv/family photos', 'corvanta-issue-missing-folder-g-folder-space-AbC-srv-family-photos', true],
    ['generic', { fingerprintDetail: 'x'.repeat(50) }, `generic:space-1:${'x'.repeat(50)}`, `corvanta-issue-generic-${'x'.repeat(36)}`, false],
    ['receiver-start', { space, detail: 'another receiver is already using this backup folder' }, 'receiver-start:space-1:', 'corvanta-issue-receiver-start-receiver-start-space-1-', true],
    ['receiver-start', { space, detail: 'boom' }, 'receiver-start:space-1:', 'corvanta-issue-receiver-start-receiver-start-space-1-', false],
  ])('%s', (kind, facts, fingerprint, id, blocking) => {
    const built = buildIssue(kind, facts, { ...context, selectedSpace: space })
    expect([built.fingerprint, built.id, built.blocking]).toEqual([fingerprint, id, blocking])
  })

  it('labels the computer network in four forms', () => {
    expect([undefined, { ethernet: true }, { ethernet: false, interfaceName: 'wlan0', band: '5 GHz' }, { ethernet: false }].map(networkLabel)).toEqual([
      { key: 'Run connection test', params: undefined },
      { key: 'Ethernet', params: undefined },
      { data: 'wlan0 · 5 GHz' },
      { key: 'Wi-Fi details unavailable', params: undefined },
    ])
  })

  it('starts the evidence with the space, except for a duplicate folder', () => {
    const missing = buildIssue('missing-folder', { space }, context)
    expect(missing.evidence.map((row) => row.label)).toEqual(['Backup space', 'Saved location', 'Folder state'])
    const duplicate = buildIssue('duplicate-folder', { existingSpace: space, attemptedPath: '/srv/a/b' }, context)
    expect(duplicate.evidence).toEqual([
      { label: 'Existing backup space', value: { data: 'Family' } },
      { label: 'Selected folder', value: { data: 'a/b' } },
    ])
    expect(duplicate.fingerprint).toBe('duplicate-folder:space-1:space-1')
  })
})
