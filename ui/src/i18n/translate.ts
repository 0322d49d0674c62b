// The interface's translation: the English text is the key; the Chinese tables
// are keyed records. Not vue-i18n: its message syntax gives "@", "|" and braces
// meanings of their own, and its full build compiles messages with
// `new Function`, which the page's policy refuses.
import type { Key } from './keys'
import { zhHans } from './zhHans'
import { zhHant } from './zhHant'

export type InterfaceLanguage = 'en' | 'zh-Hans' | 'zh-Hant'
export type TranslationParams = Record<string, string | number | boolean | null | undefined>

// A text the desktop side returned, translated only when it is a key as a whole.
export type NativeText = string & { readonly nativeText: true }
export const nativeText = (text: string) => text as NativeText

const simplified: Partial<Record<string, string>> = zhHans
// A missing Traditional entry falls back to the Simplified text.
const traditional: Partial<Record<string, string>> = zhHant

function pluralize(text: string, count: unknown): string {
  const value = typeof count === 'number' ? count : typeof count === 'string' && count.trim() !== '' ? Number(count) : NaN
  if (!Number.isFinite(value)) return text
  return text.replace(/(\p{L}+)\(s\)/gu, (_, word: string) => (value === 1 ? word : `${word}s`))
}

function fillPlaceholders(text: string, params: TranslationParams): string {
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (placeholder, name: string) => {
    if (!Object.hasOwn(params, name)) return placeholder
    const value = params[name]
    return value === undefined || value === null ? placeholder : String(value)
  })
}

export function translateText(
  text: Key | NativeText,
  language: InterfaceLanguage,
  params: TranslationParams = {},
): string {
  const simplifiedText = simplified[text] ?? text
  let result: string = text
  if (language === 'zh-Hans') result = simplifiedText
  else if (language === 'zh-Hant') result = simplified[text] === undefined ? text : (traditional[text] ?? simplifiedText)
  if (language === 'en') result = pluralize(result, params.count)
  return fillPlaceholders(result, params)
}
