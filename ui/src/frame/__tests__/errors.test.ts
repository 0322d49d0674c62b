import { describe, expect, it } from 'vitest'
import { classifyError, friendlyError, redactError } from '../errors'

const hex = 'ab'.repeat(32)

describe('redactError', () => {
  it.each<[string, string]>([
    ['auth failed: Bearer abc.DEF_123~+/=', 'auth failed: Bearer [redacted]'],
    ['bearer\tXYZ', 'Bearer [redacted]'],
    ['token=abc123, next', 'token=[redacted], next'],
    ['{"auth_token": "s3cret"}', '{"auth_token": "[redacted]"}'],
    ['pairingCode: 123456 expired', 'pairingCode: [redacted] expired'],
    ['mytoken=keep', 'mytoken=keep'],
    ['receiver request failed: https://192.168.1.4:8765/api/v1/health)', 'receiver request failed: [receiver-url])'],
    ['open file:///home/ana/x.jpg', 'open [local-path]'],
    ['cannot read D:\\Photos\\x.jpg now', 'cannot read [local-path] now'],
    ['share \\\\nas\\photos\\x.jpg', 'share [local-path]'],
    ['missing /Users/ana/x and /Volumes/Disk/y', 'missing [local-path] and [local-path]'],
    ['missing /home/ana/Pictures/x.jpg', 'missing [local-path]'],
    ['under /root/a, /media/ana/disk, /run/media/ana/usb and /mnt/backup', 'under [local-path], [local-path], [local-path] and [local-path]'],
    ['kept: /homework/x /HOME/ana/x /srv/media/x', 'kept: /homework/x /HOME/ana/x /srv/media/x'],
    [`digest ${hex} mismatch`, 'digest [sha256] mismatch'],
    [`digest ${hex}0 stays`, `digest ${hex}0 stays`],
  ])('%s', (input, expected) => expect(redactError(input)).toBe(expected))

  it('reads an Error by its message and cuts long texts at 700 characters', () => {
    expect(redactError(new Error('token: abc'))).toBe('token: [redacted]')
    const long = redactError('x'.repeat(800))
    expect(long).toBe(`${'x'.repeat(700)}...`)
    expect(redactError('y'.repeat(700))).toBe('y'.repeat(700))
  })
})

describe('friendlyError', () => {
  it.each<[string, string]>([
    ['Pairing code is required', 'Enter the receiver pairing code before authorizing this desktop session.'],
    ['receiver URL must use localhost or a private address', 'Use a localhost, private LAN, or .local receiver URL.'],
    ['backup spaces must use different folders', 'Backup spaces cannot reuse the same folder.'],
    ['unable to bind native receiver port 8765: in use', 'Another Corvanta Desktop receiver is already using this backup-space port. Close the other Corvanta window, then reopen this backup space.'],
    ['receiver request failed: connection refused', 'Receiver is not reachable. Check that Corvanta Desktop and the iPhone are on the same local network.'],
    ['Command backup_space_local_statuses not found', 'Corvanta could not complete that action.'],
  ])('%s', (input, expected) => expect(friendlyError(input)).toBe(expected))
})

describe('classifyError', () => {
  it.each<[string, string]>([
    ['this folder is already used by another space', 'duplicate-folder'],
    ['open: No such file or directory', 'missing-folder'],
    ['no receiver port is available (preferred port 8765 is already in use)', 'receiver-port'],
    ['connection refused', 'firewall'],
    ['receiver request failed: permission denied', 'firewall'],
    ['connect: permission denied', 'firewall'],
    // A refused file is not a firewall problem.
    ['unable to create folder: permission denied', 'generic'],
    ['unable to write settings: Permission denied', 'generic'],
    ['pairing code expired', 'pairing-expired'],
    ['write failed: no space left on device', 'low-disk'],
    ['SHA-256 mismatch', 'verification-failed'],
    ['sha256 of the file differs', 'verification-failed'],
    ['sha1 differs', 'verification-failed'],
    // "sha" inside a word or a path is no digest.
    ['unable to share the folder', 'generic'],
    ['cannot read /home/shane/settings', 'generic'],
    ['device disconnected', 'device-disconnected'],
    ['operation timed out', 'transfer-stalled'],
    ['network is unreachable', 'wifi-unreachable'],
    ['something else', 'generic'],
  ])('%s', (input, expected) => expect(classifyError(input)).toBe(expected))
})
