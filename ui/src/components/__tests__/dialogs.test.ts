// The focus rules of the dialogs and the new space's form, mounted with happy-dom.
import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import CorvantaIssueDialog from '../CorvantaIssueDialog.vue'
import CvConfirmDialog from '../CvConfirmDialog.vue'
import BackupSpaceDraftForm from '../BackupSpaceDraftForm.vue'
import { createFrame, frameKey } from '../../frame/frame'
import { buildIssue, type IssueContext } from '../../frame/issues/issue'

const space = { id: 'space-1', name: 'Family', path: '/srv/family', created_at: 'x', updated_at: 'x' }
const context: IssueContext = {
  selectedSpace: space,
  statusFor: () => undefined,
  receiverURL: '',
  networkLabel: { key: 'Run connection test' },
  environmentChecked: false,
  formatTimestamp: (text) => text,
  spaceDeviceLabel: () => 'iPhone',
  now: 0,
}
const labels = { checked: 'Corvanta checked', nextStep: 'Next step', technicalDetails: 'Technical details', close: 'Close' }
const frame = createFrame({ canUseRuntime: false, storage: { getItem: () => null, setItem: () => {} } })

const mounted: VueWrapper<any>[] = []
// eslint-disable-next-line @typescript-eslint/no-explicit-any
function attach(component: any, props: Record<string, unknown>) {
  const opener = document.createElement('button')
  opener.textContent = 'opener'
  document.body.append(opener)
  opener.focus()
  const wrapper: VueWrapper<any> = mount(component, { props, attachTo: document.body, global: { provide: { [frameKey as symbol]: frame } } })
  mounted.push(wrapper)
  return { wrapper, opener }
}
afterEach(() => {
  mounted.splice(0).forEach((wrapper) => wrapper.unmount())
  document.body.innerHTML = ''
})

const tab = (shift = false) => {
  const event = new KeyboardEvent('keydown', { key: 'Tab', shiftKey: shift, bubbles: true, cancelable: true })
  document.activeElement?.dispatchEvent(event)
  return event.defaultPrevented
}
const focusedText = () => (document.activeElement as HTMLElement | null)?.getAttribute('aria-label') ?? document.activeElement?.textContent?.trim()

describe('CorvantaIssueDialog', () => {
  const blocking = buildIssue('missing-folder', { space, detail: 'path does not exist' }, context)

  it('focuses Close, cycles Tab inside, and gives the focus back', async () => {
    const { wrapper, opener } = attach(CorvantaIssueDialog, { issue: blocking, isWorking: false, labels })
    await nextTick()
    await nextTick()
    expect(focusedText()).toBe('Close')
    // Shift+Tab from the first control goes to the last button, the primary one.
    expect(tab(true)).toBe(true)
    expect(focusedText()).toBe('Locate folder')
    // Tab from the last goes back to Close.
    expect(tab()).toBe(true)
    expect(focusedText()).toBe('Close')
    wrapper.unmount()
    mounted.splice(0)
    expect(document.activeElement).toBe(opener)
  })

  it('closes on Escape unless working', async () => {
    const { wrapper } = attach(CorvantaIssueDialog, { issue: blocking, isWorking: true, labels })
    await nextTick()
    wrapper.find('[role=alertdialog]').element.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(wrapper.emitted('close')).toBeUndefined()
    await wrapper.setProps({ isWorking: false })
    wrapper.find('[role=alertdialog]').element.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(wrapper.emitted('close')).toHaveLength(1)
  })

  it('as a card: takes no focus and leaves Tab free, yet Escape inside it closes', async () => {
    const { wrapper, opener } = attach(CorvantaIssueDialog, { issue: { ...blocking, blocking: false }, isWorking: false, labels })
    await nextTick()
    await nextTick()
    expect(document.activeElement).toBe(opener)
    const last = wrapper.findAll('button').at(-1)!.element as HTMLElement
    last.focus()
    expect(tab()).toBe(false)
    last.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(wrapper.emitted('close')).toHaveLength(1)
  })
})

describe('CvConfirmDialog', () => {
  const props = { dialogID: 'delete-backup-space', eyebrow: 'Backup space', title: 'Remove?', detail: 'Only the record.', cancelLabel: 'Cancel', confirmLabel: 'Remove', isWorking: false }

  it('focuses Cancel, cycles Tab inside, and gives the focus back to an element still in the page', async () => {
    const { wrapper, opener } = attach(CvConfirmDialog, props)
    await nextTick()
    await nextTick()
    expect(focusedText()).toBe('Cancel')
    expect(tab(true)).toBe(true)
    expect(focusedText()).toBe('Remove')
    expect(tab()).toBe(true)
    expect(focusedText()).toBe('Cancel')
    wrapper.unmount()
    mounted.splice(0)
    expect(document.activeElement).toBe(opener)

    const second = attach(CvConfirmDialog, props)
    await nextTick()
    second.opener.remove()
    second.wrapper.unmount()
    mounted.splice(0)
    expect(document.activeElement).not.toBe(second.opener)
  })

  it('while working: the dialog takes the focus, and Escape neither cancels nor reaches the window', async () => {
    const { wrapper } = attach(CvConfirmDialog, { ...props, isWorking: true })
    await nextTick()
    await nextTick()
    const dialog = wrapper.find('[role=dialog]').element
    expect(document.activeElement).toBe(dialog)
    let reachedWindow = false
    const listener = () => (reachedWindow = true)
    window.addEventListener('keydown', listener)
    dialog.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    window.removeEventListener('keydown', listener)
    expect(wrapper.emitted('cancel')).toBeUndefined()
    expect(reachedWindow).toBe(false)
    await wrapper.setProps({ isWorking: false })
    await nextTick()
    expect(focusedText()).toBe('Cancel')
    dialog.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(wrapper.emitted('cancel')).toHaveLength(1)
  })
})

describe('BackupSpaceDraftForm', () => {
  const draftLabels = { title: 'New backup space', cancel: 'Cancel', chooseFolder: 'Folder', name: 'Name', placeholder: '', noteTitle: '', noteText: '', save: 'Save' }

  // The form opens while the folder choice is still working, its field disabled.
  it('gives the name field the focus once the work ends, and Escape there cancels', async () => {
    const { wrapper } = attach(BackupSpaceDraftForm, { draftName: 'Trip', location: 'spaces/Trip', isWorking: true, labels: draftLabels })
    await nextTick()
    await nextTick()
    const field = wrapper.find('input').element
    expect(document.activeElement).not.toBe(field)
    await wrapper.setProps({ isWorking: false })
    await nextTick()
    await nextTick()
    expect(document.activeElement).toBe(field)
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(wrapper.emitted('cancel')).toHaveLength(1)
  })
})
