// The resource panel mounted with happy-dom: radio-group keys, the list's menus,
// the visible-id reports, the video target, the expanded dialog and the stored
// layout choice.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import MediaLibraryResourcePanel from '../MediaLibraryResourcePanel.vue'
import ResourceList from '../ResourceList.vue'
import { createFrame, frameKey } from '../../frame/frame'
import type { LibraryRow, ThumbnailView } from '../types'
import { makeRow } from './makeRow'

const frame = createFrame({ canUseRuntime: false, storage: { getItem: () => null, setItem: () => {} } })

// The one observer the panel may create, driven by the test.
class FakeObserver {
  static instances: FakeObserver[] = []
  targets = new Set<Element>()
  constructor(private readonly callback: IntersectionObserverCallback) {
    FakeObserver.instances.push(this)
  }
  observe(target: Element) {
    this.targets.add(target)
  }
  unobserve(target: Element) {
    this.targets.delete(target)
  }
  disconnect() {
    this.targets.clear()
  }
  show(ids: string[], isIntersecting = true) {
    const entries = [...this.targets]
      .filter((target) => ids.includes(target.getAttribute('data-corvanta-thumbnail-id') ?? ''))
      .map((target) => ({ target, isIntersecting }) as IntersectionObserverEntry)
    this.callback(entries, this as unknown as IntersectionObserver)
  }
}

const noThumbnail = (): ThumbnailView => ({ url: '', failure: '' })

function baseProps(rows: LibraryRow[], changes: Record<string, unknown> = {}) {
  return {
    initialView: 'grid' as const,
    isWorking: false,
    pageLabel: `1-${rows.length} of ${rows.length}`,
    sourceLabel: 'iPhone 15',
    statusOptions: [
      { id: 'all', label: 'All' },
      { id: 'verified', label: 'Verified' },
      { id: 'failed', label: 'Failed' },
      { id: 'desktop-only', label: 'Only on computer' },
    ],
    selectedStatus: 'all',
    selectedKind: 'all',
    selectedSort: 'date',
    requestedLocalStatus: '',
    search: '',
    latestAuditSummary: '',
    hasFilters: false,
    filterSummary: 'No filters',
    emptyTitle: 'No resources shown',
    emptyDetail: 'Load backup resources from the receiver.',
    pathSteps: [],
    rows,
    total: rows.length,
    canPrevious: false,
    canNext: false,
    thumbnailFor: noThumbnail,
    videoPreviewReceiver: 'https://192.168.1.2:8765',
    ...changes,
  }
}

const mounted: VueWrapper<any>[] = []
function attach(rows: LibraryRow[], changes: Record<string, unknown> = {}) {
  const wrapper: VueWrapper<any> = mount(MediaLibraryResourcePanel, {
    props: baseProps(rows, changes),
    attachTo: document.body,
    global: { provide: { [frameKey as symbol]: frame } },
  })
  mounted.push(wrapper)
  return wrapper
}

beforeEach(() => {
  FakeObserver.instances = []
  vi.stubGlobal('IntersectionObserver', FakeObserver)
  localStorage.clear()
})
afterEach(() => {
  mounted.splice(0).forEach((wrapper) => wrapper.unmount())
  document.body.innerHTML = ''
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

const key = (element: Element, name: string, init: KeyboardEventInit = {}) => {
  const event = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...init })
  element.dispatchEvent(event)
  return event
}
const focused = () => document.activeElement as HTMLElement | null
const label = (element: Element | null) => element?.getAttribute('aria-label') ?? element?.textContent?.trim()

const photos = [makeRow('p1'), makeRow('p2'), makeRow('p3')]
const video = (id: string, changes: Partial<LibraryRow> = {}) =>
  makeRow(id, { kind: 'video', mediaTone: 'video', typeLabel: 'Video', canPreviewVideo: true, canPreviewPhoto: false, ...changes })

describe('radio groups', () => {
  it('move with wrap-around, Home and End, choose like a click, and take the focus along', async () => {
    const wrapper = attach(photos)
    const group = wrapper.get('[data-corvanta-group=kind]').element
    const radios = () => [...group.querySelectorAll<HTMLElement>('[role=radio]')]
    radios()[0]!.focus()
    key(radios()[0]!, 'ArrowLeft')
    await nextTick()
    expect(wrapper.emitted('select-kind')).toEqual([['video']])
    expect(radios().map((radio) => radio.getAttribute('aria-checked'))).toEqual(['false', 'false', 'true'])
    expect(focused()).toBe(radios()[2])
    key(radios()[2]!, 'ArrowRight')
    key(group, 'End')
    key(group, 'Home')
    await nextTick()
    expect(wrapper.emitted('select-kind')).toEqual([['video'], ['all'], ['video'], ['all']])
    expect(focused()).toBe(radios()[0])
    // Other keys are not the group's.
    expect(key(radios()[0]!, 'Enter').defaultPrevented).toBe(false)
  })

  it('leave the status group alone while working, but not the type group', async () => {
    const wrapper = attach(photos, { isWorking: true })
    key(wrapper.get('[data-corvanta-group=status] [role=radio]').element, 'ArrowRight')
    key(wrapper.get('[data-corvanta-group=kind] [role=radio]').element, 'ArrowRight')
    expect(wrapper.emitted('select-status')).toBeUndefined()
    expect(wrapper.emitted('select-kind')).toEqual([['photo']])
  })

  it('keep "desktop-only" against later status props and hide rows not on the computer alone', async () => {
    const rows = [makeRow('both'), makeRow('desk', { locationClass: 'location-desktop' })]
    const wrapper = attach(rows, { requestedLocalStatus: 'desktop-only' })
    const cards = () => wrapper.findAll('[data-corvanta-resource-id]').map((card) => card.attributes('data-corvanta-resource-id'))
    expect(cards()).toEqual(['desk'])
    await wrapper.setProps({ selectedStatus: 'verified' })
    expect(cards()).toEqual(['desk'])
    await wrapper.setProps({ requestedLocalStatus: 'all', selectedStatus: 'all' })
    expect(cards()).toEqual(['both', 'desk'])
    expect(wrapper.get('[data-corvanta-group=status] [aria-checked=true]').text()).toBe('All')
  })
})

describe('layout choice', () => {
  it.each([
    [null, 'grid', 'grid'],
    [null, 'list', 'list'],
    ['list', 'grid', 'list'],
    ['grid', 'list', 'grid'],
    ['tiles', 'list', 'list'],
  ] as const)('stored %s with initial %s opens %s', (stored, initialView, shown) => {
    if (stored) localStorage.setItem('corvanta.mediaViewMode', stored)
    const wrapper = attach(photos, { initialView })
    expect(wrapper.find('[role=grid]').exists()).toBe(shown === 'list')
  })

  it('writes every change at once and follows the caller only when nothing was stored', async () => {
    const wrapper = attach(photos)
    await wrapper.setProps({ initialView: 'list' })
    expect(wrapper.find('[role=grid]').exists()).toBe(true)
    const radios = wrapper.findAll('[data-corvanta-group=view] [role=radio]')
    await radios[1]!.trigger('click')
    expect(localStorage.getItem('corvanta.mediaViewMode')).toBe('grid')
    key(radios[1]!.element, 'ArrowRight')
    expect(localStorage.getItem('corvanta.mediaViewMode')).toBe('list')

    const later = attach(photos)
    await later.setProps({ initialView: 'grid' })
    expect(later.find('[role=grid]').exists()).toBe(true)
  })
})

describe('list rows and their menus', () => {
  function listed(rows: LibraryRow[], changes: Record<string, unknown> = {}) {
    localStorage.setItem('corvanta.mediaViewMode', 'list')
    const wrapper = attach(rows, changes)
    const row = (id: string) => wrapper.get(`[role=row][data-corvanta-resource-id=${id}]`).element as HTMLElement
    return { wrapper, row }
  }

  // Beside the rail the list's cells keep one line and cut their text, so every
  // text of a row or the heading carries the overflow tooltip.
  it('gives every text of the rows and the heading its overflow tooltip', () => {
    const { wrapper } = listed([makeRow('p1', { sourceDevice: 'Paired iPhone · Identifier stored: id:7' })])
    const texts = wrapper.findAll('.resource-list__head > span, .resource-list__row [role=gridcell] :is(span, strong, small), .resource-list__row > [role=gridcell]')
      .map((found) => found.element)
      .filter((element) => element.children.length === 0 && element.textContent!.trim() !== '' && !element.closest('button'))
    expect(texts.length).toBeGreaterThan(8)
    for (const element of texts) expect(element.closest('[data-corvanta-overflow-tooltip]'), element.textContent!).not.toBeNull()
  })

  it('selects a row by Enter or Space on the row itself only', async () => {
    const { wrapper, row } = listed(photos)
    expect(row('p1').getAttribute('aria-selected')).toBe('true')
    key(row('p2'), 'Enter')
    await nextTick()
    expect(row('p2').getAttribute('aria-selected')).toBe('true')
    key(row('p3'), ' ')
    await nextTick()
    expect(row('p3').getAttribute('aria-selected')).toBe('true')
    expect(wrapper.get('.resource-rail__title').text()).toBe('p3.jpg')
    key(row('p1').querySelector('[aria-haspopup=menu]')!, 'Enter')
    await nextTick()
    expect(row('p3').getAttribute('aria-selected')).toBe('true')
  })

  it.each([
    ['ContextMenu', 'ContextMenu', {}, false, 'Audit'],
    ['Shift+F10', 'F10', { shiftKey: true }, false, 'Audit'],
    ['ContextMenu while working', 'ContextMenu', {}, true, 'Copy Evidence'],
  ] as const)('%s opens the menu on its first enabled entry', async (_, name, init, isWorking, first) => {
    const { row } = listed(photos, { isWorking })
    key(row('p2'), name, init)
    await nextTick()
    await nextTick()
    expect(row('p2').querySelector('[role=menu]')).not.toBeNull()
    expect(label(focused())).toBe(first)
  })

  it('focuses the menu button when no entry is enabled, and Escape closes the menu onto its button', async () => {
    const { row } = listed([makeRow('bare', { canCopy: false, canOpen: false })], { isWorking: true })
    key(row('bare'), 'ContextMenu')
    await nextTick()
    await nextTick()
    const button = row('bare').querySelector('[aria-haspopup=menu]')
    expect(focused()).toBe(button)
    key(row('bare').querySelector('[role=menuitem]')!, 'Escape')
    await nextTick()
    await nextTick()
    expect(row('bare').querySelector('[role=menu]')).toBeNull()
    expect(focused()).toBe(button)
  })

  it('closes the menu before an entry acts, without selecting the row', async () => {
    const { wrapper, row } = listed(photos)
    key(row('p2'), 'ContextMenu')
    await nextTick()
    const copy = [...row('p2').querySelectorAll<HTMLElement>('[role=menuitem]')].find((item) => item.textContent === 'Copy Evidence')!
    copy.click()
    await nextTick()
    expect(wrapper.emitted('copy')).toEqual([['p2']])
    expect(row('p2').querySelector('[role=menu]')).toBeNull()
    expect(row('p1').getAttribute('aria-selected')).toBe('true')
  })

  it("opens the preview from a row's thumbnail, named for the item, without the row's own click", async () => {
    const list = mount(ResourceList, {
      props: { rows: [makeRow('p1'), makeRow('bare', { canPreviewPhoto: false })], headerLine: '', selectedId: 'p1', isWorking: false, thumbnailFor: noThumbnail },
      global: { provide: { [frameKey as symbol]: frame } },
    })
    const preview = list.get('[data-corvanta-resource-id=p1] .resource-list__preview')
    expect(preview.attributes('aria-label')).toBe('Preview · p1.jpg')
    expect(list.find('[data-corvanta-resource-id=bare] .resource-list__preview').exists()).toBe(false)
    await preview.trigger('click')
    expect(list.emitted('preview')).toEqual([['p1']])
    expect(list.emitted('choose')).toBeUndefined()
    list.unmount()
  })
})

describe('visible ids', () => {
  it('batches one report per step, the selected id first, without repeats, and an empty one on unmount', async () => {
    // A listener, not emitted(): the wrapper forgets its events on unmount.
    const listener = vi.fn()
    const wrapper = attach(photos, { onVisibleThumbnails: listener })
    await flushPromises()
    const reports = () => listener.mock.calls.map(([ids]) => ids as string[])
    expect(FakeObserver.instances).toHaveLength(1)
    const observer = FakeObserver.instances[0]!
    expect(observer.targets.size).toBe(3)
    const before = reports().length
    observer.show(['p3'])
    observer.show(['p1', 'p2'])
    expect(reports()).toHaveLength(before)
    await Promise.resolve()
    expect(reports().slice(before)).toEqual([['p1', 'p2', 'p3']])

    // A new selection reports again; a layout change keeps the one observer.
    await wrapper.get('[data-corvanta-resource-id=p3]').trigger('click')
    await flushPromises()
    expect(reports().at(-1)).toEqual(['p3', 'p1', 'p2'])
    observer.show(['p1', 'p2'], false)
    await Promise.resolve()
    expect(reports().at(-1)).toEqual(['p3'])
    await wrapper.get('[data-corvanta-group=view] [role=radio]').trigger('click')
    await flushPromises()
    expect(FakeObserver.instances).toHaveLength(1)
    expect(observer.targets.size).toBe(3)

    const count = reports().length
    wrapper.unmount()
    mounted.splice(0)
    await flushPromises()
    expect(reports().slice(count)).toEqual([[]])
  })
})

describe('a new page', () => {
  it('reports the new items on screen in their order, also when the selected first row stays', async () => {
    const listener = vi.fn()
    const wrapper = attach(photos, { onVisibleThumbnails: listener })
    await flushPromises()
    const observer = FakeObserver.instances[0]!
    observer.show(['p1', 'p2', 'p3'])
    await flushPromises()
    expect(listener.mock.calls.at(-1)![0]).toEqual(['p1', 'p2', 'p3'])
    const pages = [['p1', 'q2', 'q3'], ['p1', 'q3', 'q2'], ['q1', 'q2', 'q3']].map((ids) => ids.map((id) => makeRow(id)))
    for (const rows of pages) {
      await wrapper.setProps({ rows })
      await flushPromises()
      const ids = rows.map((row) => row.id)
      expect(listener.mock.calls.at(-1)![0]).toEqual(ids)
      expect(wrapper.findAll('.resource-card__choose').map((card) => [card.attributes('data-corvanta-resource-id'), card.attributes('aria-pressed')])).toEqual(
        ids.map((id, place) => [id, String(place === 0)]),
      )
    }
  })
})

describe('video preview', () => {
  function deferred() {
    let resolve!: (value: string) => void
    let reject!: (error: unknown) => void
    const promise = new Promise<string>((done, fail) => {
      resolve = done
      reject = fail
    })
    return { promise, resolve, reject }
  }

  it('loads a chosen video without playing, and drops a superseded result', async () => {
    const pending = new Map<string, ReturnType<typeof deferred>>()
    const loader = vi.fn((id: string) => {
      pending.set(id, deferred())
      return pending.get(id)!.promise
    })
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined)
    const wrapper = attach([video('v1'), video('v2')], { loadVideoPreview: loader })
    await flushPromises()
    // The first row is selected but not chosen: nothing loads.
    expect(loader).not.toHaveBeenCalled()
    await wrapper.get('[data-corvanta-resource-id=v1]').trigger('click')
    await wrapper.get('[data-corvanta-resource-id=v2]').trigger('click')
    expect(loader.mock.calls).toEqual([['v1'], ['v2']])
    pending.get('v2')!.resolve('asset://localhost/v2.mp4')
    await flushPromises()
    pending.get('v1')!.resolve('asset://localhost/v1.mp4')
    await flushPromises()
    const element = wrapper.get('.resource-rail video').attributes()
    expect(element).toMatchObject({ src: 'asset://localhost/v2.mp4', preload: 'metadata', playsinline: '', controls: '', 'aria-label': 'Video preview' })
    expect(play).not.toHaveBeenCalled()
    expect(wrapper.find('.resource-rail__play').exists()).toBe(true)
  })

  it('"Play video" on the unchosen first row loads the source, then plays after the update', async () => {
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined)
    const loader = vi.fn(async () => 'asset://localhost/v1.mp4')
    const wrapper = attach([video('v1')], { loadVideoPreview: loader })
    await wrapper.get('.resource-rail__play').trigger('click')
    await flushPromises()
    expect(loader).toHaveBeenCalledTimes(1)
    expect(play).toHaveBeenCalledTimes(1)
    expect(play.mock.contexts[0]).toBe(wrapper.get('.resource-rail video').element)
    // Playing hides the button; a second press is not offered.
    await wrapper.get('.resource-rail video').trigger('playing')
    expect(wrapper.find('.resource-rail__play').exists()).toBe(false)
  })

  it.each([
    ['fails', () => Promise.reject(new Error('denied'))],
    ['answers empty', () => Promise.resolve('')],
  ])('a loader that %s shows "Preview unavailable" with "Open original file"', async (_, answer) => {
    const wrapper = attach([video('v1'), makeRow('p1')], { loadVideoPreview: vi.fn(answer) })
    await wrapper.get('[data-corvanta-resource-id=v1]').trigger('click')
    await flushPromises()
    const box = wrapper.get('.resource-rail__unavailable')
    expect(box.text()).toContain('File format · JPG')
    expect(wrapper.find('.resource-rail__play').exists()).toBe(false)
    await box.get('button').trigger('click')
    expect(wrapper.emitted('open-original')).toEqual([['v1']])
  })

  it('counts an element error only for the current source', async () => {
    const wrapper = attach([video('v1')], { loadVideoPreview: async () => 'asset://localhost/v1.mp4' })
    await wrapper.get('[data-corvanta-resource-id=v1]').trigger('click')
    await flushPromises()
    const element = wrapper.get('.resource-rail video').element as HTMLVideoElement
    element.setAttribute('src', 'asset://localhost/old.mp4')
    element.dispatchEvent(new Event('error'))
    await nextTick()
    expect(wrapper.find('.resource-rail__unavailable').exists()).toBe(false)
    element.setAttribute('src', 'asset://localhost/v1.mp4')
    element.dispatchEvent(new Event('error'))
    await nextTick()
    expect(wrapper.find('.resource-rail video').exists()).toBe(false)
    expect(wrapper.find('.resource-rail__unavailable').exists()).toBe(true)
  })

  it('shows the Linux thumbnail failure text in the box for a photo', async () => {
    const failure = 'This computer could not preview this file. Try opening the original.'
    const wrapper = attach([makeRow('p1')], { thumbnailFor: () => ({ url: '', failure }) })
    expect(wrapper.get('.resource-rail__unavailable').text()).toContain(failure)
  })
})

describe('expanded dialog', () => {
  const dialog = () => document.body.querySelector<HTMLElement>('[role=dialog]')

  it('opens at the end of the body, focuses Close, cycles Tab, and Escape gives the focus back', async () => {
    const wrapper = attach(photos, { loadPhotoPreview: async () => 'data:image/jpeg;base64,big' })
    const opener = wrapper.get('[data-corvanta-resource-id=p2] ~ .resource-card__expand').element as HTMLElement
    opener.focus()
    opener.click()
    await flushPromises()
    const shown = dialog()!
    expect(document.body.lastElementChild?.contains(shown)).toBe(true)
    expect(shown.getAttribute('aria-modal')).toBe('true')
    expect(document.getElementById(shown.getAttribute('aria-labelledby')!)?.textContent).toBe('p2.jpg')
    expect(shown.querySelector('img')?.getAttribute('src')).toBe('data:image/jpeg;base64,big')
    expect(label(focused())).toBe('Close')
    // Two buttons: Close and "Open original file"; Tab wraps both ways.
    expect(key(focused()!, 'Tab', { shiftKey: true }).defaultPrevented).toBe(true)
    expect(label(focused())).toBe('Open original file')
    expect(key(focused()!, 'Tab').defaultPrevented).toBe(true)
    expect(label(focused())).toBe('Close')
    // The item became the selected one.
    expect(wrapper.get('.resource-rail__title').text()).toBe('p2.jpg')
    const escape = key(focused()!, 'Escape')
    await flushPromises()
    expect(escape.defaultPrevented).toBe(true)
    expect(dialog()).toBeNull()
    expect(focused()).toBe(opener)
  })

  it('keeps the small thumbnail when the expanded image fails, and closes on a backdrop click', async () => {
    const wrapper = attach(photos, {
      thumbnailFor: () => ({ url: 'data:image/jpeg;base64,small', failure: '' }),
      loadPhotoPreview: () => Promise.reject(new Error('gone')),
    })
    const card = wrapper.get('.resource-card img').attributes()
    expect([card.src, card.alt, card.loading, card.decoding]).toEqual(['data:image/jpeg;base64,small', '', 'lazy', 'async'])
    await wrapper.get('.resource-rail__expand').trigger('click')
    await flushPromises()
    expect(dialog()!.querySelector('img')?.getAttribute('src')).toBe('data:image/jpeg;base64,small')
    dialog()!.click()
    await nextTick()
    expect(dialog()).not.toBeNull()
    ;(dialog()!.parentElement as HTMLElement).click()
    await nextTick()
    expect(dialog()).toBeNull()
  })

  it('cycles Tab through the video with controls too', async () => {
    const wrapper = attach([video('v1')], { loadVideoPreview: async () => 'asset://localhost/v1.mp4' })
    await wrapper.get('.resource-rail__expand').trigger('click')
    await flushPromises()
    expect(dialog()!.querySelector('video')?.getAttribute('src')).toBe('asset://localhost/v1.mp4')
    expect(wrapper.find('.resource-rail video').exists()).toBe(false)
    key(focused()!, 'Tab', { shiftKey: true })
    expect(label(focused())).toBe('Open original file')
    ;(dialog()!.querySelector('video') as HTMLElement).focus()
    key(focused()!, 'Tab')
    expect(label(focused())).not.toBe('Close')
  })

  it.each([
    ['the item leaves the refined rows', { search: 'p1' }],
    ['the receiver changes', { videoPreviewReceiver: 'https://192.168.1.3:8766' }],
  ])('closes when %s', async (_, change) => {
    const wrapper = attach(photos)
    await wrapper.get('[data-corvanta-resource-id=p2] ~ .resource-card__expand').trigger('click')
    await flushPromises()
    expect(dialog()).not.toBeNull()
    await wrapper.setProps(change)
    await flushPromises()
    expect(dialog()).toBeNull()
  })
})

describe('counts, footer and empty state', () => {
  it('shows the refined count against the total and the footer while more exists', async () => {
    const wrapper = attach(photos, { total: 60, canNext: true, pageLabel: '1-25 of 60', search: 'p2' })
    expect(wrapper.text()).toContain('Showing 1 items · 60 total')
    expect(wrapper.text()).toContain('Source · iPhone 15')
    const [previous, next] = wrapper.findAll('.resource-panel__footer button')
    expect(previous!.attributes('disabled')).toBeDefined()
    await next!.trigger('click')
    expect(wrapper.emitted('next')).toHaveLength(1)
    await wrapper.setProps({ isWorking: true })
    expect(next!.attributes('disabled')).toBeDefined()
  })

  it('hides the footer when the page holds everything', () => {
    expect(attach(photos).find('.resource-panel__footer').exists()).toBe(false)
  })

  it('shows the empty state with path steps, and "Clear Filters" only while filtering', async () => {
    const pathSteps = [{ label: 'Connect', detail: 'Local backup connected', state: 'done' }]
    const wrapper = attach(photos, { search: 'nothing', hasFilters: true, emptyTitle: 'No resources match these filters', pathSteps })
    expect(wrapper.find('.resource-rail').exists()).toBe(false)
    expect(wrapper.get('.resource-panel__empty').text()).toContain('No resources match these filters')
    expect(wrapper.get('[aria-label="Photos backup path"] [data-state=done]').text()).toContain('Local backup connected')
    await wrapper.get('.resource-panel__empty button').trigger('click')
    expect(wrapper.emitted('clear-filters')).toHaveLength(1)
    await wrapper.setProps({ hasFilters: false, search: '', rows: [] })
    expect(wrapper.find('.resource-panel__empty button').exists()).toBe(false)
  })

  it('sends each keystroke and Enter from the search field', async () => {
    const wrapper = attach(photos)
    const input = wrapper.get('input[type=search]')
    await input.setValue('IMG')
    await input.trigger('keydown', { key: 'Enter' })
    expect(wrapper.emitted('update:search')).toEqual([['IMG']])
    expect(wrapper.emitted('apply')).toHaveLength(1)
  })

  it('keeps the focused search field while working, read-only and answering no Enter', async () => {
    const wrapper = attach(photos)
    const input = wrapper.get<HTMLInputElement>('input[type=search]')
    input.element.focus()
    await wrapper.setProps({ isWorking: true })
    expect(document.activeElement).toBe(input.element)
    expect([input.element.disabled, input.element.readOnly, input.attributes('aria-disabled')]).toEqual([false, true, 'true'])
    await input.trigger('keydown', { key: 'Enter' })
    expect(wrapper.emitted('apply')).toBeUndefined()
    await wrapper.setProps({ isWorking: false })
    expect([input.element.readOnly, input.attributes('aria-disabled')]).toEqual([false, undefined])
    await input.trigger('keydown', { key: 'Enter' })
    expect(wrapper.emitted('apply')).toHaveLength(1)
  })
})
