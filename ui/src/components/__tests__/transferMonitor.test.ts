// The transfer queue's filter: a single choice whose arrow keys wrap and carry the focus.
import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import BackupSpaceTransferMonitorPanel from '../BackupSpaceTransferMonitorPanel.vue'
import { transferRow } from '../../frame/progress'

const now = Date.parse('2026-05-01T12:00:00Z')
const ago = (seconds: number) => new Date(now - seconds * 1000).toISOString()
const row = (id: string, status: string, received: number, age: number) =>
  transferRow({ resource_id: id, upload_id: 'u', filename: `${id}.jpg`, media_type: 'photo', status, received_bytes: received, size: 10, bytes_per_second: 0, updated_at: ago(age) }, now, 'en')

describe('BackupSpaceTransferMonitorPanel', () => {
  const mounted: VueWrapper[] = []
  afterEach(() => mounted.splice(0).forEach((wrapper) => wrapper.unmount()))

  it('filters the queue, wraps with the arrow keys and moves the focus; Failed selects the failed rows', async () => {
    const labels = new Proxy({}, { get: (_, key) => (key === 'filters' ? { all: 'All', uploading: 'Uploading', verifying: 'Verifying', failed: 'Failed', completed: 'Completed' } : String(key)) })
    const wrapper = mount(BackupSpaceTransferMonitorPanel, {
      attachTo: document.body,
      props: {
        variant: 'professional', isWorking: false, progressPercent: 40, stateLabel: '', countLabel: '', bytesLabel: '', updatedLabel: '',
        speedLabel: '', etaLabel: '', parallelLabel: '', receiverLabel: '', libraryLabel: '', failedCount: 1, currentFileLabel: '',
        queueSummary: '', emptyDetail: 'No active transfer items', needsRecovery: false, recoveryTitle: '', recoveryDetail: '',
        resources: [row('live', 'uploading', 2, 1), row('stalled', 'uploading', 5, 25), row('done', 'verified', 10, 1), row('bad', 'failed', 3, 1)],
        labels: labels as never,
      },
    })
    mounted.push(wrapper)
    const radios = wrapper.findAll('[role="radio"]')
    expect(radios.map((radio) => radio.text())).toEqual(['All 4', 'Uploading 2', 'Verifying 0', 'Failed 2', 'Completed 1'])
    await radios[0]!.trigger('keydown', { key: 'ArrowLeft' })
    expect(document.activeElement?.getAttribute('data-filter')).toBe('completed')
    expect(wrapper.findAll('tbody tr').map((tr) => tr.attributes('data-resource-id'))).toEqual(['done'])
    await radios[4]!.trigger('keydown', { key: 'ArrowRight' })
    expect(document.activeElement?.getAttribute('data-filter')).toBe('all')
    await radios[0]!.trigger('keydown', { key: 'End' })
    await radios[4]!.trigger('keydown', { key: 'ArrowUp' })
    expect(wrapper.findAll('tbody tr').map((tr) => tr.attributes('data-resource-id'))).toEqual(['stalled', 'bad'])
    await radios[2]!.trigger('click')
    expect(wrapper.get('.transfer-queue__empty').text()).toBe('No active transfer items')
    await wrapper.findAll('.transfer-card__actions button').find((button) => button.text().startsWith('failed'))!.trigger('click')
    expect(wrapper.get('[aria-checked="true"]').attributes('data-filter')).toBe('failed')
  })
})
