// The pairing link, the code and address labels, and the QR drawing plan.
import QRCode from 'qrcode'
import { describe, expect, it } from 'vitest'
import { codeParts, pairingCodeExpired, pairingLink, receiverKindLabel, rowLabel, fingerprintGroups } from '../pairingLink'
import { badgeSize, qrPlan, renderPairingQRCode, type QRCanvas } from '../pairingQR'

const fp = 'ab'.repeat(32)
const base = 'https://192.168.1.4:8765'
const expiry = '2026-12-26T19:40:00Z'
// The receiver's own encoding: every byte but letters, digits and "-._~" as %XX.
const enc = (text: string) => encodeURIComponent(text).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`)
const receiverLink = (params: [string, string][]) => `corvanta://pair?${params.map(([k, v]) => `${k}=${enc(v)}`).join('&')}`
const full = receiverLink([['v', '2'], ['base_url', base], ['tls_public_key_sha256', fp], ['code', '123456'], ['expires_at', expiry]])

describe('pairing link', () => {
  const inputs = { pairingUrl: full, receiverUrl: base, pairingCode: '123456', pairingCodeExpiresAt: expiry, expired: false }
  it.each([
    ['the receiver link with its own code and expiry', {}, full],
    [
      'a receiver link without code gets it appended',
      { pairingUrl: receiverLink([['v', '2'], ['base_url', base], ['tls_public_key_sha256', fp], ['expires_at', expiry]]) },
      receiverLink([['v', '2'], ['base_url', base], ['tls_public_key_sha256', fp], ['expires_at', expiry], ['code', '123456']]),
    ],
    [
      'an extra parameter keeps its place',
      { pairingUrl: receiverLink([['v', '2'], ['x', 'keep'], ['base_url', 'https://old:1'], ['tls_public_key_sha256', fp]]) },
      receiverLink([['v', '2'], ['x', 'keep'], ['base_url', base], ['tls_public_key_sha256', fp], ['code', '123456'], ['expires_at', expiry]]),
    ],
    ['the base from the link when the interface has none', { receiverUrl: ' ' }, full],
    ['an empty code is dropped', { pairingCode: '' }, receiverLink([['v', '2'], ['base_url', base], ['tls_public_key_sha256', fp], ['expires_at', expiry]])],
    ['a plain-http receiver URL', { receiverUrl: 'http://127.0.0.1:8765' }, ''],
    ['an expired code', { expired: true }, ''],
    ['version 3', { pairingUrl: full.replace('v=2', 'v=3') }, ''],
    ['an upper-case fingerprint', { pairingUrl: full.replace(fp, fp.toUpperCase()) }, ''],
    ['an unparsable link', { pairingUrl: 'not a url' }, ''],
    ['another host', { pairingUrl: full.replace('//pair', '//other') }, ''],
  ])('%s', (_name, change, expected) => {
    expect(pairingLink({ ...inputs, ...change })).toBe(expected)
  })
})

describe('pairing labels', () => {
  it.each([
    ['123456', false, ['123', '456'], ''],
    ['12-34 5', false, ['123', '45'], ''],
    ['', false, [], 'Load from receiver'],
    ['123456', true, [], 'Expired'],
  ])('code %j expired=%s', (code, expired, parts, placeholder) => {
    expect(codeParts(code, expired)).toEqual({ parts, placeholder })
  })

  it('counts an expiry equal to the current second as expired', () => {
    const now = Date.parse(expiry)
    expect(pairingCodeExpired(expiry, now)).toBe(true)
    expect(pairingCodeExpired(expiry, now - 1000)).toBe(false)
    expect(pairingCodeExpired('not a time', now)).toBe(false)
    expect(pairingCodeExpired(undefined, now)).toBe(false)
  })

  it.each([
    ['https://localhost:8765', 'Localhost receiver'],
    ['https://cam.localhost', 'Localhost receiver'],
    ['https://studio.local:8765', '.local receiver'],
    ['https://127.4.0.1', 'Localhost receiver'],
    ['https://10.0.0.2', 'Private LAN receiver'],
    ['https://172.16.0.1', 'Private LAN receiver'],
    ['https://172.31.255.1', 'Private LAN receiver'],
    ['https://172.32.0.1', 'Configured receiver'],
    ['https://192.168.1.4:8765', 'Private LAN receiver'],
    ['https://169.254.3.3', 'Link-local receiver'],
    ['https://[::1]:8765', 'Localhost receiver'],
    ['https://[fd12::1]', 'Private LAN receiver'],
    ['https://[fe80::1]', 'Link-local receiver'],
    ['https://example.com', 'Configured receiver'],
    ['::not a url', 'Receiver URL needs review'],
    ['', 'Receiver not configured'],
  ])('receiver kind of %j', (url, kind) => {
    expect(receiverKindLabel(url)).toBe(kind)
  })

  it.each([
    ['Pairing code', 'Pairing code:'],
    ['配对码', '配对码：'],
    ['Address:', 'Address:'],
    ['地址：', '地址：'],
  ])('row label %j', (label, shown) => {
    expect(rowLabel(label)).toBe(shown)
  })

  it('groups the fingerprint by eight', () => {
    expect(fingerprintGroups('0123456789abcdef01')).toBe('01234567 89abcdef 01')
  })
})

describe('pairing QR', () => {
  it.each([
    [41, 7],
    [57, 11],
    [65, 11],
    [21, 7],
  ])('a %i-module code has a badge of %i', (n, a) => {
    expect(badgeSize(n)).toBe(a)
  })

  it('draws no module square in the corner areas or under the badge', () => {
    const n = 41
    const plan = qrPlan({ size: n, get: () => 1 })
    const a = badgeSize(n)
    const o = Math.floor((n - a) / 2)
    const modules = plan.squares.filter((s) => s.size === 0.8).map((s) => [Math.round(s.y - 4.1), Math.round(s.x - 4.1)] as const)
    const corner = ([y, x]: readonly [number, number]) => (y < 8 && x < 8) || (y < 8 && x >= n - 8) || (y >= n - 8 && x < 8)
    const badge = ([y, x]: readonly [number, number]) => y >= o && y < o + a && x >= o && x < o + a
    expect(modules.filter((m) => corner(m) || badge(m))).toEqual([])
    expect(modules.length).toBe(n * n - 3 * 64 - a * a)
    expect(plan.squares.every((s) => s.radius <= s.size / 2)).toBe(true)
  })

  it('follows the encoder at level H', () => {
    const link = 'corvanta://pair?v=2&base_url=https%3A%2F%2F192.168.1.4%3A8765'
    const plan = qrPlan(QRCode.create(link, { errorCorrectionLevel: 'H' }).modules)
    expect(plan.modules).toBe(QRCode.create(link, { errorCorrectionLevel: 'H' }).modules.size)
  })

  it('fails with an empty result without a 2-D context or a link', () => {
    const canvas: QRCanvas = { width: 0, height: 0, getContext: () => null, toDataURL: () => 'data:image/png;base64,x' }
    expect(renderPairingQRCode('corvanta://pair?v=2', () => canvas)).toEqual({ dataURL: '', error: 'Pairing QR canvas is unavailable' })
    expect(renderPairingQRCode('', () => canvas)).toEqual({ dataURL: '' })
  })
})
