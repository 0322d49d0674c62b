// The connected card's network figures come from the last network check, through
// the same labels the network panel shows.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import BackupSpaceConnectionPanel from '../BackupSpaceConnectionPanel.vue'
import { createFrame, frameKey } from '../../frame/frame'
import { createDiagnostics, diagnosticsKey } from '../../diagnostics/diagnostics'
import type { NetworkPerformanceDiagnostics } from '../../diagnostics/records'
import { statusOf } from '../../frame/__tests__/navigation.test'

const space = { id: 'space-1', name: 'Family', path: '/srv/family', created_at: 'x', updated_at: 'x' }

const mounted: VueWrapper<any>[] = []
afterEach(() => mounted.splice(0).forEach((wrapper) => wrapper.unmount()))

function mountCard(language: 'en' | 'zh-Hans' = 'en') {
  const frame = createFrame({ canUseRuntime: false, storage: { getItem: () => null, setItem: () => {} } })
  frame.state.languagePreference = language
  frame.state.statuses = {
    [space.id]: statusOf({ device_count: 1, device_connected: true, device_id: 'phone-1', receiver_running: true, receiver_port: 8765 }),
  }
  const diagnostics = createDiagnostics(frame, { invoke: vi.fn() as never })
  const wrapper = mount(BackupSpaceConnectionPanel, {
    props: { space, deviceRecentlyActive: true, testState: 'idle', testSummary: '', testDetail: '', testedAt: '', roundTripMs: undefined },
    global: { provide: { [frameKey as symbol]: frame, [diagnosticsKey as symbol]: diagnostics } },
  })
  mounted.push(wrapper)
  return { wrapper, diagnostics }
}

function figures(wrapper: VueWrapper<any>) {
  const networkNode = wrapper.find('[data-corvanta-route-network]')
  return {
    row: wrapper.find('[data-corvanta-network-row] dd').text(),
    routeBand: networkNode.find('span').text(),
    routeTooltip: networkNode.attributes('data-corvanta-tooltip'),
    linkRate: wrapper.find('[data-corvanta-measure="link-rate"] dd').text(),
  }
}

describe('BackupSpaceConnectionPanel network figures', () => {
  const cases: { name: string; check: NetworkPerformanceDiagnostics | undefined; want: ReturnType<typeof figures> }[] = [
    { name: 'before any check', check: undefined, want: { row: 'Not checked · Run Wi-Fi check', routeBand: 'Not checked', routeTooltip: 'Run Wi-Fi check', linkRate: 'Unknown link rate' } },
    {
      name: 'Wi-Fi with a band, a signal and a link rate',
      check: { connection_type: 'wifi', wifi_band: '5 GHz', signal_dbm: -52, link_rate_mbps: 866 },
      want: { row: '5 GHz · -52 dBm', routeBand: '5 GHz', routeTooltip: '-52 dBm', linkRate: '866 Mbps' },
    },
    {
      name: 'Wi-Fi with a quality percentage only',
      check: { connection_type: 'wifi', signal_quality_percent: 0, link_rate_mbps: 0 },
      want: { row: 'Wi-Fi band unknown · 0%', routeBand: 'Wi-Fi band unknown', routeTooltip: '0%', linkRate: 'Unknown link rate' },
    },
    {
      name: 'Ethernet, whatever the interface reports',
      check: { connection_type: 'ethernet', wifi_band: '5 GHz', link_rate_mbps: 1000 },
      want: { row: 'Ethernet · Not available', routeBand: 'Ethernet', routeTooltip: 'Not available', linkRate: 'Ethernet' },
    },
  ]
  it.each(cases)('$name', async ({ check, want }) => {
    const { wrapper, diagnostics } = mountCard()
    diagnostics.state.networkPerformanceDiagnostics = check
    await nextTick()
    expect(figures(wrapper)).toEqual(want)
  })

  it('follows a new check and the interface language', async () => {
    const { wrapper, diagnostics } = mountCard('zh-Hans')
    expect(figures(wrapper).linkRate).toBe('链路速率未知')
    diagnostics.state.networkPerformanceDiagnostics = { connection_type: 'wifi', wifi_band: '2.4 GHz', signal_dbm: -70, link_rate_mbps: 144 }
    await nextTick()
    expect(figures(wrapper)).toMatchObject({ row: '2.4 GHz · -70 dBm', linkRate: '144 Mbps' })
  })
})
