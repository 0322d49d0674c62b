import { describe, expect, it } from 'vitest'
import { sameFolder } from '../paths'
import { createID, normalizeSettings, type IdentitySeams } from '../settings'

const seams: IdentitySeams = { now: () => 1700000000000, random: () => 0.5 }
const now = '2023-11-14T22:13:20.000Z'

describe('createID', () => {
  it('hashes the UTF-16 code units of seed, clock and random digits into 32 bits', () => {
    // An emoji is two code units; "é" one.
    expect(createID(' café 📷 ', seams)).toBe('space-bc4bbc61')
    expect(createID('legacy-/home/ana/Photos', seams)).toBe('space-7e3cab89')
  })
})

describe('normalizeSettings', () => {
  it('adds the legacy space of a confirmed root without spaces', () => {
    const held = normalizeSettings({ backup_root: ' /home/ana/Photos ', backup_root_confirmed: true }, seams)
    expect(held.backup_spaces).toEqual([
      { id: 'space-7e3cab89', name: 'Photos', path: '/home/ana/Photos', created_at: now, updated_at: now },
    ])
    expect(held.backup_root).toBe('/home/ana/Photos')
    expect(held.backup_root_confirmed).toBe(true)
  })

  it('drops entries without a path and fills what an entry lacks', () => {
    const held = normalizeSettings(
      {
        backup_spaces: [
          { id: 'a', name: 'A', path: ' ' },
          { path: '/srv/media/' },
          'not a space',
          { id: ' b ', name: ' B ', path: '/b', created_at: '2026-01-01T00:00:00Z', updated_at: '' },
        ],
      },
      seams,
    )
    expect(held.backup_spaces.map((space) => [space.id, space.name, space.path, space.updated_at])).toEqual([
      [createID('/srv/media/-1', seams), 'media', '/srv/media/', now],
      ['b', 'B', '/b', now],
    ])
    expect(held.backup_root).toBe('/srv/media/')
    expect(held.backup_root_confirmed).toBe(true)
  })

  it('keeps the known choices and holds the fixed ones at the interface defaults', () => {
    const held = normalizeSettings(
      {
        archive_rule: 'by-week',
        transfer_parallelism: 2,
        retry_policy: 'never',
        keep_receiver_available_from_tray: false,
        launch_at_login: false,
        diagnostics_retention_days: 30,
      },
      seams,
    )
    expect(held).toMatchObject({
      archive_rule: 'yyyy-mm',
      transfer_parallelism: 6,
      retry_policy: 'balanced',
      keep_receiver_available_from_tray: true,
      launch_at_login: false,
      diagnostics_retention_days: 1,
      // Absent booleans are false, not the defaults.
      start_receiver_on_open: false,
      warn_before_sleep_interrupts: false,
      backup_root_confirmed: false,
    })
    expect(normalizeSettings({ archive_rule: 'flat' }, seams).archive_rule).toBe('flat')
    expect(normalizeSettings({}, seams).launch_at_login).toBe(true)
  })
})

describe('sameFolder', () => {
  it.each<[string, string, boolean]>([
    ['/srv/Photos', '/srv/Photos/', true],
    [' /srv/Photos// ', '/srv/Photos', true],
    ['/srv/Photos', '/srv/photos', false],
    ['/srv/Photos\\', '/srv/Photos', false],
    ['/', '///', true],
    ['/srv', '/', false],
  ])('%s and %s: %s', (a, b, expected) => expect(sameFolder(a, b)).toBe(expected))
})
