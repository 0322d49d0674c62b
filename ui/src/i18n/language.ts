// The interface language: the stored preference and the system's languages.
import type { Key } from './keys'
import type { InterfaceLanguage } from './translate'

export type LanguagePreference = 'system' | InterfaceLanguage

export const languagePreferenceKey = 'corvanta.languagePreference'

export interface LanguageOption {
  id: InterfaceLanguage
  nativeLabel: string
  detailKey: Key
}

export const languageOptions: readonly LanguageOption[] = [
  { id: 'zh-Hans', nativeLabel: '简体中文', detailKey: 'Use Simplified Chinese inside Corvanta.' },
  { id: 'zh-Hant', nativeLabel: '繁體中文', detailKey: 'Use Traditional Chinese inside Corvanta.' },
  { id: 'en', nativeLabel: 'English', detailKey: 'Use English inside Corvanta.' },
]

interface LanguageSource {
  languages?: readonly string[]
  language?: string
}

export function resolveInterfaceLanguage(
  preference: LanguagePreference,
  languages: readonly string[] = navigator.languages ?? [],
  browserLanguage: string | undefined = navigator.language,
): InterfaceLanguage {
  if (preference !== 'system') return preference
  const first = languages.find((entry) => entry !== '') ?? (browserLanguage || 'en')
  const tag = first.toLowerCase()
  if (['zh-hant', 'zh-tw', 'zh-hk', 'zh-mo'].some((prefix) => tag.startsWith(prefix))) return 'zh-Hant'
  if (tag === 'zh' || ['zh-hans', 'zh-cn', 'zh-sg', 'zh-my'].some((prefix) => tag.startsWith(prefix))) return 'zh-Hans'
  return 'en'
}

const preferences: readonly string[] = ['system', 'en', 'zh-Hans', 'zh-Hant']

export function readLanguagePreference(
  storage: Pick<Storage, 'getItem'> = localStorage,
  source: LanguageSource = navigator,
): LanguagePreference {
  let stored: string | null
  try {
    stored = storage.getItem(languagePreferenceKey)
  } catch {
    return 'system'
  }
  if (stored === null || !preferences.includes(stored)) return 'system'
  // A stored "system" comes back as the language detected now.
  if (stored === 'system') return resolveInterfaceLanguage('system', source.languages ?? [], source.language)
  return stored as LanguagePreference
}

export function storeLanguagePreference(
  value: LanguagePreference,
  storage: Pick<Storage, 'setItem'> = localStorage,
): void {
  try {
    storage.setItem(languagePreferenceKey, value)
  } catch {
    // not writable: the preference lives until the page closes
  }
}
