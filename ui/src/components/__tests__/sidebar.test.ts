// The sidebar's search, keys and the space menu's geometry.
import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import BackupSpaceSidebar from '../BackupSpaceSidebar.vue'
import { highlightPieces, isSearchShortcut, matchesSearch, searchTerms } from '../../frame/spaceSearch'
import { contextMenuPosition, keyboardMenuPoint, nextMenuIndex, spaceNumber } from '../../frame/spaceMenu'

const spaces = [
  { id: 'a', name: 'Family Photos', path: '/srv/backup/family', created_at: 'x', updated_at: 'x' },
  { id: 'b', name: 'Work iPhone', path: '/srv/backup/work', created_at: 'x', updated_at: 'x' },
  { id: 'c', name: 'Family videos', path: '/media/disk/videos', created_at: 'x', updated_at: 'x' },
]
const receiver: Record<string, string> = { a: 'Waiting for device', b: 'iPhone connected', c: 'Receiving' }

describe('search', () => {
  it.each<[string, string[]]>([
    ['family', ['a', 'c']],
    ['family backup', ['a']],
    ['  FAMILY   videos ', ['c']],
    ['ｆａｍｉｌｙ　ｐｈｏｔｏｓ', ['a']],
    ['iphone connected', ['b']],
    ['disk/videos', ['c']],
    ['nothing', []],
    ['', ['a', 'b', 'c']],
  ])('%j matches %j', (query, expected) => {
    const terms = searchTerms(query, 'en')
    const shown = spaces.filter((space) => matchesSearch([space.name, space.path.split('/').slice(-2).join('/'), receiver[space.id]!], terms, 'en'))
    expect(shown.map((space) => space.id)).toEqual(expected)
  })

  it('highlights by the terms, longest first and without regard to case', () => {
    expect(highlightPieces('Family Photos', searchTerms('fam family', 'en'), 'en')).toEqual([
      { text: 'Family', match: true },
      { text: ' Photos', match: false },
    ])
    expect(highlightPieces('a.b', ['.'], 'en')).toEqual([
      { text: 'a', match: false },
      { text: '.', match: true },
      { text: 'b', match: false },
    ])
  })

  it.each<[string, Partial<KeyboardEvent>, boolean]>([
    ['Control+K', { key: 'k', ctrlKey: true }, true],
    ['Meta+K', { key: 'K', metaKey: true }, true],
    ['Control+Shift+K', { key: 'K', ctrlKey: true, shiftKey: true }, false],
    ['Control+Alt+K', { key: 'k', ctrlKey: true, altKey: true }, false],
    ['K alone', { key: 'k' }, false],
  ])('%s', (_, event, expected) => {
    expect(isSearchShortcut({ ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, key: '', ...event })).toBe(expected)
  })
})

describe('space menu', () => {
  // A 220x196 menu (a label wrapped onto two lines) in a 1000x700 window.
  it.each<[string, [number, number], { left: number; top: number }]>([
    ['inside', [300, 200], { left: 300, top: 200 }],
    ['near the right edge', [990, 200], { left: 772, top: 200 }],
    ['near the bottom edge', [300, 690], { left: 300, top: 496 }],
    ['past the top left', [-5, 3], { left: 8, top: 8 }],
    ['in a window smaller than the menu', [100, 100], { left: 8, top: 8 }],
  ])('%s', (name, [x, y], expected) => {
    const window = name.includes('smaller') ? { width: 200, height: 120 } : { width: 1000, height: 700 }
    expect(contextMenuPosition(x, y, { width: 220, height: 196 }, window)).toEqual(expected)
  })

  it('opens from the keyboard near the row top left, and wraps the focus', () => {
    expect(keyboardMenuPoint({ left: 12, top: 100, height: 60 })).toEqual({ x: 30, y: 144 })
    expect(keyboardMenuPoint({ left: 12, top: 100, height: 30 })).toEqual({ x: 30, y: 130 })
    expect([nextMenuIndex(-1, 3, 'ArrowDown'), nextMenuIndex(-1, 3, 'ArrowUp'), nextMenuIndex(2, 3, 'ArrowDown'), nextMenuIndex(0, 3, 'ArrowUp'), nextMenuIndex(1, 3, 'End')]).toEqual([0, 2, 0, 2, 2])
    expect([spaceNumber(['a', 'b'], 'b'), spaceNumber(['a'], 'z'), spaceNumber(['a'], undefined)]).toEqual(['02', '--', '--'])
  })
})

describe('BackupSpaceSidebar', () => {
  const mounted: VueWrapper[] = []
  afterEach(() => mounted.splice(0).forEach((wrapper) => wrapper.unmount()))

  function sidebar() {
    const labels = Object.fromEntries(
      ['tagline', 'download', 'search', 'clearSearch', 'shortcutTooltip', 'searchHelp', 'matchStatus', 'list', 'heading', 'results', 'add', 'category', 'path', 'noMatch', 'clear', 'ready', 'navigation', 'settings'].map((key) => [key, key]),
    )
    const wrapper = mount(BackupSpaceSidebar, {
      attachTo: document.body,
      props: {
        appIcon: '', spaces, selectedID: 'a', isWorking: false, navigationItems: [], activeView: 'overview', locale: 'en',
        labels: { ...labels, details: (name: string) => `View full details for ${name}` } as never,
        locationLabel: (path: string) => path.split('/').slice(-2).join('/'),
        receiverLabel: (space: { id: string }) => receiver[space.id]!,
      },
    })
    mounted.push(wrapper)
    return wrapper
  }

  it('selects the first match of a two-word query with Enter, and Escape clears the query', async () => {
    const wrapper = sidebar()
    const field = wrapper.get('input')
    await field.setValue('family receiving')
    expect(wrapper.findAll('.space-row').map((row) => row.attributes('data-space-id'))).toEqual(['c'])
    expect(wrapper.get('.space-row__name mark').text()).toBe('Family')
    await field.trigger('keydown', { key: 'Enter' })
    expect(wrapper.emitted('select')?.[0]).toEqual([spaces[2]])
    await field.trigger('keydown', { key: 'Escape' })
    expect((field.element as HTMLInputElement).value).toBe('')
    expect(wrapper.findAll('.space-row')).toHaveLength(3)
  })

  it('focuses the search on Control+K only, moves through rows and opens the menu with Shift+F10', async () => {
    const wrapper = sidebar()
    const field = wrapper.get('input').element
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'K', ctrlKey: true, shiftKey: true }))
    expect(document.activeElement).not.toBe(field)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true }))
    expect(document.activeElement).toBe(field)
    expect(wrapper.get('.space-sidebar__shortcut').text()).toBe('Ctrl K')
    expect(wrapper.get('input').attributes('aria-keyshortcuts')).toBe('Control+K')
    await wrapper.get('input').trigger('keydown', { key: 'ArrowDown' })
    const rows = wrapper.findAll('.space-row')
    expect(document.activeElement).toBe(rows[0]!.element)
    await rows[0]!.trigger('keydown', { key: 'ArrowDown' })
    expect(document.activeElement).toBe(rows[1]!.element)
    await rows[1]!.trigger('keydown', { key: 'ArrowUp' })
    await rows[0]!.trigger('keydown', { key: 'ArrowUp' })
    expect(document.activeElement).toBe(field)
    await rows[1]!.trigger('keydown', { key: 'F10', shiftKey: true })
    await rows[2]!.trigger('keydown', { key: 'ContextMenu' })
    expect(wrapper.emitted('openKeyboardContext')?.map(([space]) => (space as { id: string }).id)).toEqual(['b', 'c'])
  })
})
