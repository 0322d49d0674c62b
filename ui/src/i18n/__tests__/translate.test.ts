import { describe, expect, it } from 'vitest'
import { readLanguagePreference, resolveInterfaceLanguage } from '../language'
import { nativeText, translateText, type InterfaceLanguage } from '../translate'
import type { Key } from '../keys'

describe('translateText', () => {
  it.each<[Key | string, InterfaceLanguage, Record<string, unknown>, string]>([
    ['{count} item(s)', 'en', { count: 1 }, '1 item'],
    ['{count} item(s)', 'en', { count: 2 }, '2 items'],
    ['{count} item(s)', 'en', { count: 0 }, '0 items'],
    ['{count} item(s)', 'en', { count: '3' }, '3 items'],
    ['{count} item(s)', 'en', {}, '{count} item(s)'],
    ['{count} item(s)', 'en', { count: 'many' }, 'many item(s)'],
    ['{count} item(s)', 'zh-Hans', { count: 1 }, '1 项'],
    ['{count} item(s)', 'zh-Hant', { count: 2 }, '2 項'],
    // A value holding the marker is never pluralised: plurals come first.
    ['{label} copied.', 'en', { label: 'Item(s)', count: 2 }, 'Item(s) copied.'],
    // Zero, false and the empty text are values; null and undefined leave the placeholder.
    ['Listening on port {port}', 'en', { port: 0 }, 'Listening on port 0'],
    ['Listening on port {port}', 'en', { port: '' }, 'Listening on port '],
    ['Listening on port {port}', 'en', { port: false }, 'Listening on port false'],
    ['Listening on port {port}', 'en', { port: null }, 'Listening on port {port}'],
    ['{name} is ready for device backup on port {port}.', 'zh-Hant', { name: 'A' }, 'A 已可在連接埠 {port} 上接收裝置備份。'],
    // A text that is no key stays English in every language, placeholders filled.
    ['Not a key {name}', 'zh-Hans', { name: 'x' }, 'Not a key x'],
    ['Not a key {name}', 'zh-Hant', { name: 'x' }, 'Not a key x'],
  ])('%s in %s with %o', (text, language, params, expected) => {
    expect(translateText(nativeText(text), language, params as Record<string, string>)).toBe(expected)
  })

  const tellingRows: [Key, string, string][] = [
    ['Free up device storage', '释放设备存储空间', '釋放裝置儲存空間'],
    ['Up to {size} to review', '最多 {size} 待复核', '最多 {size} 待複核'],
    ['{count} item(s)', '{count} 项', '{count} 項'],
    ['{count} item(s) · {percent}% verified', '{count} 项 · 已校验 {percent}%', '{count} 項 · 已校驗 {percent}%'],
    ['{hours}h {minutes}m', '{hours} 小时 {minutes} 分钟', '{hours} 小時 {minutes} 分鐘'],
    ['Today {time}', '今天 {time}', '今天 {time}'],
    ['{label} copied.', '{label}已复制。', '{label}已複製。'],
    ['Interface language', '界面语言', '介面語言'],
    ['Use English inside Corvanta.', '在 Corvanta 内使用英文。', '在 Corvanta 內使用英文。'],
    ['Save', '保存', '儲存'],
    ['SHA-256', 'SHA-256', 'SHA-256'],
  ]
  it.each(tellingRows)('telling row %s', (key, simplified, traditional) => {
    expect(translateText(key, 'en')).toBe(key)
    expect(translateText(key, 'zh-Hans')).toBe(simplified)
    expect(translateText(key, 'zh-Hant')).toBe(traditional)
  })
})

describe('interface language', () => {
  it.each<[string[], string | undefined, InterfaceLanguage]>([
    [['zh-TW'], 'en-US', 'zh-Hant'],
    [['zh'], 'en-US', 'zh-Hans'],
    [['zh-SG'], 'en-US', 'zh-Hans'],
    [['zh-Hans-HK'], 'en-US', 'zh-Hans'],
    [['zh-Hant-CN'], 'en-US', 'zh-Hant'],
    [['zh-US'], 'en-US', 'en'],
    [['en-US', 'zh-CN'], 'en-US', 'en'],
    [['', 'zh-MO'], 'en-US', 'zh-Hant'],
    [[], 'zh-HK', 'zh-Hant'],
    [[], undefined, 'en'],
  ])('system languages %o (browser %s)', (languages, browser, expected) => {
    expect(resolveInterfaceLanguage('system', languages, browser)).toBe(expected)
  })

  it('keeps a chosen language whatever the system says', () => {
    expect(resolveInterfaceLanguage('en', ['zh-TW'], 'zh-TW')).toBe('en')
  })

  const storage = (value: string | null | Error) => ({
    getItem: () => {
      if (value instanceof Error) throw value
      return value
    },
  })
  it.each<[string | null | Error, string]>([
    ['zh-Hant', 'zh-Hant'],
    ['en', 'en'],
    ['fr', 'system'],
    [null, 'system'],
    [new Error('denied'), 'system'],
    // A stored "system" comes back as the language detected now.
    ['system', 'zh-Hans'],
  ])('stored preference %s reads as %s', (stored, expected) => {
    expect(readLanguagePreference(storage(stored), { languages: ['zh-CN'], language: 'zh-CN' })).toBe(expected)
  })
})
