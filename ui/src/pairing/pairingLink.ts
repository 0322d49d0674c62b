// The pairing link the QR code and "Copy complete pairing link" carry, and the
// labels of the pairing screen: pure functions of the pairing state.

export interface PairingInputs {
  pairingUrl: string
  receiverUrl: string
  pairingCode: string
  pairingCodeExpiresAt: string | undefined
  expired: boolean
}

const fingerprintForm = /^[0-9a-f]{64}$/

// The host of a "corvanta:" link. Engines have differed on hosts of non-special
// schemes: an older one leaves `host` empty and keeps "//pair" in the path.
function linkHost(url: URL): string {
  if (url.host !== '') return url.host
  return /^\/\/([^/?#]*)/.exec(url.pathname)?.[1] ?? ''
}

function receiverParameters(text: string): [string, string][] {
  try {
    const url = new URL(text)
    if (url.protocol !== 'corvanta:' || linkHost(url) !== 'pair') return []
    return [...url.searchParams.entries()]
  } catch {
    return []
  }
}

export function pairingLink(inputs: PairingInputs): string {
  if (inputs.expired) return ''
  const link = inputs.pairingUrl.trim()
  const params = new URLSearchParams(receiverParameters(link))
  const base = inputs.receiverUrl.trim() || (params.get('base_url') ?? '').trim()
  const code = inputs.pairingCode.trim()
  const expiry = (inputs.pairingCodeExpiresAt ?? '').trim()
  const fingerprint = params.get('tls_public_key_sha256') ?? ''
  if (!base.startsWith('https://') || params.get('v') !== '2' || !fingerprintForm.test(fingerprint)) return ''
  if (link === '' && code === '' && expiry === '') return ''
  // `set` keeps a parameter's place and appends a new one.
  params.set('v', '2')
  params.set('base_url', base)
  params.set('tls_public_key_sha256', fingerprint)
  if (code === '') params.delete('code')
  else params.set('code', code)
  if (expiry === '') params.delete('expires_at')
  else params.set('expires_at', expiry)
  return `corvanta://pair?${params.toString()}`
}

export function pairingFingerprint(link: string): string {
  return receiverParameters(link).find(([name]) => name === 'tls_public_key_sha256')?.[1] ?? ''
}

// Expired when the time parses, is above zero and is not later than now.
export function pairingCodeExpired(expiresAt: string | undefined, now: number): boolean {
  const time = Date.parse(expiresAt ?? '')
  return Number.isFinite(time) && time > 0 && time <= now
}

export type CodePart = 'Expired' | 'Load from receiver' | string

export function codeParts(code: string, expired: boolean): { parts: string[]; placeholder: '' | 'Expired' | 'Load from receiver' } {
  if (expired) return { parts: [], placeholder: 'Expired' }
  const digits = code.replace(/[^A-Za-z0-9]/g, '')
  if (digits === '') return { parts: [], placeholder: 'Load from receiver' }
  return { parts: digits.match(/.{1,3}/g) ?? [], placeholder: '' }
}

export function receiverOrigin(text: string): string {
  try {
    const url = new URL(text.trim())
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.origin : ''
  } catch {
    return ''
  }
}

export type ReceiverKind =
  | 'Receiver not configured'
  | 'Receiver URL needs review'
  | 'Localhost receiver'
  | '.local receiver'
  | 'Private LAN receiver'
  | 'Link-local receiver'
  | 'Configured receiver'

function ipv4(host: string): number[] | undefined {
  const parts = host.split('.')
  if (parts.length !== 4 || !parts.every((part) => /^\d{1,3}$/.test(part))) return undefined
  const numbers = parts.map(Number)
  return numbers.every((n) => n <= 255) ? numbers : undefined
}

export function receiverKindLabel(text: string): ReceiverKind {
  const trimmed = text.trim()
  if (trimmed === '') return 'Receiver not configured'
  let host: string
  try {
    host = new URL(trimmed).hostname.replace(/^\[|\]$/g, '').toLowerCase()
  } catch {
    return 'Receiver URL needs review'
  }
  if (host === 'localhost' || host.endsWith('.localhost')) return 'Localhost receiver'
  if (host.endsWith('.local')) return '.local receiver'
  const v4 = ipv4(host)
  if (v4) {
    const [a, b] = v4 as [number, number, number, number]
    if (a === 127) return 'Localhost receiver'
    if (a === 10 || (a === 192 && b === 168) || (a === 172 && b >= 16 && b <= 31)) return 'Private LAN receiver'
    if (a === 169 && b === 254) return 'Link-local receiver'
  }
  if (host === '::1') return 'Localhost receiver'
  if (host.startsWith('fc') || host.startsWith('fd')) return 'Private LAN receiver'
  if (host.startsWith('fe80:')) return 'Link-local receiver'
  return 'Configured receiver'
}

// A row label ends with a colon, the full-width one when it holds CJK characters.
export function rowLabel(label: string): string {
  if (/[:：]$/.test(label)) return label
  return /[\u3400-\u9fff]/.test(label) ? `${label}：` : `${label}:`
}

export function fingerprintGroups(fingerprint: string): string {
  return (fingerprint.match(/.{1,8}/g) ?? []).join(' ')
}

export type ConnectionState = 'connected' | 'paired-offline' | 'expired' | 'waiting'

export const connectionTexts = {
  connected: {
    label: 'iOS device connected',
    title: 'Recent device activity',
    detail: 'The paired device authenticated with this computer recently.',
  },
  'paired-offline': {
    label: 'Paired iOS device',
    title: 'Paired device is offline',
    detail:
      'The pairing is preserved. Open Corvanta on the device and use the same local network or router (the computer may use Ethernet or Wi-Fi). Corvanta reconnects automatically. No re-pairing is needed.',
  },
  expired: { label: 'No iOS device', title: 'Pairing code expired', detail: 'Refresh the QR code, then scan again.' },
  waiting: {
    label: 'No iOS device',
    title: 'Waiting for iOS scan',
    detail: 'Keep this window open after scanning. Corvanta refreshes connection status automatically.',
  },
} as const

export function connectionState(connected: boolean, paired: boolean, expired: boolean): ConnectionState {
  if (connected) return 'connected'
  if (paired) return 'paired-offline'
  return expired ? 'expired' : 'waiting'
}
