// The key sets: the catalogue, the texts the code passes to translate, and both
// Chinese tables.
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { keys, tellingRows } from '../keys'
import { zhHans } from '../zhHans'
import { zhHant } from '../zhHant'

const sourceRoot = join(__dirname, '../..')

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) return name === '__tests__' ? [] : sources(path)
    if (['keys.ts', 'zhHans.ts', 'zhHant.ts'].includes(name)) return []
    return /\.(ts|vue)$/.test(name) ? [readFileSync(path, 'utf8')] : []
  })
}

const code = sources(sourceRoot).join('\n')
const quoted = (key: string) => [`'${key}'`, `"${key}"`, `\`${key}\``].some((form) => code.includes(form))
const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((match) => match[1]).sort()

describe('translation keys', () => {
  it('has no repeated key', () => {
    expect(new Set(keys).size).toBe(keys.length)
  })

  it('has no stale key: the code uses every one, or it is a telling row', () => {
    const stale = keys.filter((key) => !tellingRows.includes(key) && !quoted(key))
    expect(stale).toEqual([])
  })

  it('has both tables over exactly the catalogue', () => {
    expect(Object.keys(zhHans).sort()).toEqual([...keys].sort())
    expect(Object.keys(zhHant).sort()).toEqual([...keys].sort())
  })

  it.each([
    ['zh-Hans', zhHans],
    ['zh-Hant', zhHant],
  ] as const)('%s carries each key\'s placeholders and no plural marker', (_, table) => {
    for (const key of keys) {
      expect(placeholders(table[key]), key).toEqual(placeholders(key))
      expect(table[key], key).not.toContain('(s)')
    }
  })

  const simplifiedOnly = ['设', '备', '复', '项', '连', '验', '储', '载']
  const traditionalOnly = ['設', '備', '複', '項', '連', '驗', '儲', '載']
  it('keeps each script in its own table', () => {
    const simplified = Object.values(zhHans).join('')
    const traditional = Object.values(zhHant).join('')
    expect(traditionalOnly.filter((char) => simplified.includes(char))).toEqual([])
    expect(simplifiedOnly.filter((char) => traditional.includes(char))).toEqual([])
  })
})

// This program runs on Linux only: no text names a Mac or Windows tool or place.
describe('Linux wording', () => {
  const foreign = [/Disk Utility/i, /\bFinder\b/, /System Settings/, /System Preferences/, /Macintosh/, /\bthis Mac\b/i, /\bWindows\b/, /energy policy/i, /磁盘工具/, /磁碟工具程式/, /访达/, /這台 ?Mac/, /这台 ?Mac/]
  it.each([
    ['en', Object.fromEntries(keys.map((key) => [key, key]))],
    ['zh-Hans', zhHans],
    ['zh-Hant', zhHant],
  ] as const)('%s', (_, table) => {
    const named = Object.values(table).filter((text) => foreign.some((word) => word.test(text)))
    expect(named).toEqual([])
  })
})
