// The phone's side for the browser tests: JSON requests over TLS to a receiver on
// 127.0.0.1, pinned to the SHA-256 of the key the pairing link names (of the
// uncompressed public point, as the receiver states it).
import { createHash, X509Certificate } from 'node:crypto'
import { request } from 'node:https'

export function servedFingerprint(socket) {
  const certificate = new X509Certificate(socket.getPeerCertificate(true).raw)
  const der = certificate.publicKey.export({ type: 'spki', format: 'der' })
  return createHash('sha256').update(der.subarray(der.length - 65)).digest('hex')
}

// Resolves { status, body } (body parsed when it is JSON); rejects when the
// served key is not the pinned one, before anything is sent.
export function phoneRequest(baseUrl, method, path, { pin, token, body } = {}) {
  const url = new URL(path, baseUrl)
  const payload = body === undefined ? undefined : JSON.stringify(body)
  return new Promise((resolve, reject) => {
    const req = request(
      url,
      {
        method,
        rejectUnauthorized: false,
        agent: false,
        headers: {
          ...(token ? { Authorization: `Bearer ${token}` } : {}),
          ...(payload ? { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(payload) } : {}),
        },
      },
      (response) => {
        const chunks = []
        response.on('data', (chunk) => chunks.push(chunk))
        response.on('end', () => {
          const text = Buffer.concat(chunks).toString('utf8')
          let parsed = text
          try {
            parsed = JSON.parse(text)
          } catch {
            // not JSON
          }
          resolve({ status: response.statusCode, body: parsed })
        })
      },
    )
    req.on('error', reject)
    req.on('socket', (socket) => {
      socket.once('secureConnect', () => {
        const served = servedFingerprint(socket)
        if (pin && served !== pin) {
          req.destroy(new Error(`served key ${served} is not the pinned ${pin}`))
          return
        }
        req.end(payload)
      })
    })
  })
}

export const pairPhone = (baseUrl, pin, code, id = 'phone-1', name = 'Test iPhone') =>
  phoneRequest(baseUrl, 'POST', '/api/v1/pair', { pin, body: { client_device_id: id, client_device_name: name, pairing_code: code } })
