// The log panel's two forms as rendered: text never HTML, the compact form's first
// five lines with tags, the counts, the level group's keys and the English
// defaults for missing labels.
import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import BackupSpaceLogDiagnosticsPanel from '../BackupSpaceLogDiagnosticsPanel.vue'
import { tooltipContent, tooltipTarget } from '../tooltipContent'

const lines = [
  '[2026-03-01T09:00:00Z] pairing_started device=abcd...wxyz',
  '[2026-03-01T09:00:01Z] write_chunk_commit note=<img src=x onerror=alert(1)>',
  '[2026-03-01T09:00:02Z] upload_failed reason=disk failed',
  '[2026-03-01T09:00:03Z] retry_scheduled attempt=2',
  '[2026-03-01T09:00:04Z] verify_sha256 resource=r1',
  '[2026-03-01T09:00:05Z] session_closed',
  '[2026-03-01T09:00:06Z] note six',
  '[2026-03-01T09:00:07Z] note seven',
]

// The tooltip's content for a cell, its text cut or not.
function tooltipOf(cell: HTMLElement, cut: boolean) {
  Object.defineProperty(cell, 'scrollWidth', { configurable: true, value: cut ? 300 : 100 })
  Object.defineProperty(cell, 'clientWidth', { configurable: true, value: 100 })
  return tooltipContent(cell)
}

describe('log panel', () => {
  it.each([
    ['full', {} as { variant?: 'transfer' }, [['09:00:02.000', 'Error', 'upload_failed', 'reason=disk failed']]],
    ['compact', { variant: 'transfer' as const }, [['09:00:02.000', 'Failed', 'reason=disk failed']]],
  ])("%s form: a cut cell's tooltip is its whole text, the compact time's always the full time", (_form, extra, expected) => {
    const wrapper = mount(BackupSpaceLogDiagnosticsPanel, { props: { isWorking: false, logPath: '', lines: [lines[2]!], ...extra } })
    const cells = wrapper.findAll('tbody td').map((cell) => cell.element as HTMLElement)
    expect([cells.map((cell) => tooltipOf(cell, true)?.title)]).toEqual(expected)
    expect(cells.map((cell) => tooltipOf(cell, false)?.title)).toEqual(expected[0]!.map((text, index) => (extra.variant && index === 0 ? text : undefined)))
    expect(cells.every((cell) => tooltipTarget(cell, null) === cell)).toBe(true)
  })

  it('shows the compact form\'s oldest five with tags and the count of all', () => {
    const wrapper = mount(BackupSpaceLogDiagnosticsPanel, {
      props: { variant: 'transfer', maxLines: 5, isWorking: false, logPath: '', lines, labels: { tagConnection: 'Connection' } },
    })
    const rows = wrapper.findAll('tbody tr')
    expect(rows).toHaveLength(5)
    expect(rows.map((row) => row.findAll('td').map((cell) => cell.text()))).toEqual([
      ['09:00', 'Connection', 'device=abcd...wxyz'],
      ['09:00', 'Receive', 'note=<img src=x onerror=alert(1)>'],
      ['09:00', 'Failed', 'reason=disk failed'],
      ['09:00', 'Retry', 'attempt=2'],
      ['09:00', 'Verify', 'resource=r1'],
    ])
    expect(wrapper.find('img').exists()).toBe(false)
    expect(wrapper.find('.log-panel__count').text()).toBe('8 / 8')
    expect(wrapper.find('thead').exists()).toBe(false)
    expect(wrapper.find('[role=log]').attributes('aria-live')).toBe('off')
  })

  it('filters by level with the keys, and falls back to the English labels', async () => {
    const wrapper = mount(BackupSpaceLogDiagnosticsPanel, { props: { isWorking: true, logPath: '.../logs/receiver.log', lines }, attachTo: document.body })
    const radios = wrapper.findAll('[role=radio]')
    expect(radios.map((radio) => radio.text())).toEqual(['All', 'Info 7', 'Warning 0', 'Error 1', 'Debug 0'])
    expect(radios.map((radio) => radio.attributes('tabindex'))).toEqual(['0', '-1', '-1', '-1', '-1'])
    await radios[0]!.trigger('keydown', { key: 'ArrowLeft' })
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(wrapper.findAll('[role=radio]')[4]!.attributes('aria-checked')).toBe('true')
    expect(document.activeElement?.textContent?.trim()).toBe('Debug 0')
    expect(wrapper.find('.log-panel__empty').text()).toBe('No receiver log yet')
    await wrapper.findAll('[role=radio]')[3]!.trigger('click')
    expect(wrapper.findAll('tbody tr')).toHaveLength(1)
    expect(wrapper.find('.log-panel__count').text()).toBe('1 / 8')
    expect(wrapper.find('.log-panel__export').attributes('disabled')).toBeDefined()
    expect(wrapper.find('.log-panel__footer').text()).toBe('Log file：.../logs/receiver.logLocal time · Sensitive fields are redacted')
    wrapper.unmount()
  })

  it('leaves the rows of lines that stay alone from tick to tick, and patches the rest in place', async () => {
    const cellsOf = (wrapper: ReturnType<typeof mount>) =>
      wrapper.findAll('tbody tr').map((row) => row.findAll('td').map((cell) => `${cell.text()} | ${tooltipOf(cell.element as HTMLElement, true)?.title}`))
    // What a panel given these lines from the start shows.
    const drawn = (shown: string[]) => cellsOf(mount(BackupSpaceLogDiagnosticsPanel, { props: { isWorking: false, logPath: '', lines: shown } }))
    const wrapper = mount(BackupSpaceLogDiagnosticsPanel, { props: { isWorking: false, logPath: '', lines: lines.slice(0, 4) } })
    const rowsOf = () => wrapper.findAll('tbody tr').map((row) => row.element)
    const texts = () => rowsOf().map((row) => row.querySelector('.log-panel__message')!.firstChild)
    const before = rowsOf()
    const staying = texts().slice(1)

    // One line gone at the top, one new at the end: the three that stay keep their
    // rows and text nodes; the new line is drawn in the row the gone one left.
    await wrapper.setProps({ lines: lines.slice(1, 5) })
    expect(rowsOf().map((row) => before.indexOf(row))).toEqual([1, 2, 3, 0])
    expect(texts().slice(0, 3).map((node, index) => node === staying[index])).toEqual([true, true, true])
    expect(cellsOf(wrapper)).toEqual(drawn(lines.slice(1, 5)))

    // Every line replaced: the same rows in the same order, the same text nodes,
    // with the new texts.
    const order = rowsOf()
    const nodes = texts()
    const replaced = [...lines.slice(5, 8), '[2026-03-01T09:00:08Z] note eight']
    await wrapper.setProps({ lines: replaced })
    expect(rowsOf().map((row) => order.indexOf(row))).toEqual([0, 1, 2, 3])
    expect(texts().map((node, index) => node === nodes[index])).toEqual([true, true, true, true])
    expect(cellsOf(wrapper)).toEqual(drawn(replaced))

    // New labels: every row's level is written again in its text node.
    await wrapper.setProps({ labels: { info: 'Infos' } })
    expect(wrapper.findAll('tbody .log-panel__level-cell').map((cell) => cell.text())).toEqual(['Infos', 'Infos', 'Infos', 'Infos'])
    expect(texts().map((node, index) => node === nodes[index])).toEqual([true, true, true, true])

    // Switched to the other form: its cells hold their texts too.
    await wrapper.setProps({ variant: 'transfer' })
    const compact = mount(BackupSpaceLogDiagnosticsPanel, { props: { variant: 'transfer', isWorking: false, logPath: '', lines: replaced, labels: { info: 'Infos' } } })
    expect(cellsOf(wrapper)).toEqual(cellsOf(compact))
    expect(cellsOf(wrapper)[0]![0]).toBe('09:00 | 09:00:05.000')
  })
})
