// The phone's side for the browser tests: JSON requests over TLS to a receiver on
// 127.0.0.1, pinned to the SHA-256 of the key the pairing link names (of the
// uncompressed public point, as the receiver states it).
import { createHash, randomBytes, X509Certificate } from 'node:crypto'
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
  const binary = Buffer.isBuffer(body)
  const payload = body === undefined ? undefined : binary ? body : JSON.stringify(body)
  return new Promise((resolve, reject) => {
    const req = request(
      url,
      {
        method,
        rejectUnauthorized: false,
        agent: false,
        headers: {
          ...(token ? { Authorization: `Bearer ${token}` } : {}),
          ...(payload ? { 'Content-Type': binary ? 'application/octet-stream' : 'application/json', 'Content-Length': Buffer.byteLength(payload) } : {}),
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

// Uploads `files` ({ name, type: "photo" | "video", mediaType, bytes }) in one
// manifest, each in one chunk, and finishes each; resolves the finish replies.
export async function uploadMedia(baseUrl, pin, token, files, deviceID = 'phone-1') {
  const resources = files.map((file, i) => {
    const bytes = file.bytes ?? randomBytes(4096 + i)
    return {
      bytes,
      record: {
        resource_id: `res-${i + 1}`,
        asset_id: `asset-${i + 1}`,
        resource_type: file.type,
        filename: file.name,
        media_type: file.mediaType,
        size: bytes.length,
        sha256: createHash('sha256').update(bytes).digest('hex'),
        captured_at: '2024-05-17T10:00:00Z',
      },
    }
  })
  const manifest = await phoneRequest(baseUrl, 'POST', '/api/v1/manifest', {
    pin,
    token,
    body: { device_id: deviceID, resources: resources.map((entry) => entry.record) },
  })
  if (manifest.status !== 200) throw new Error(`manifest refused: ${manifest.status} ${JSON.stringify(manifest.body)}`)
  const base = `/api/v1/uploads/${manifest.body.upload_id}/resources/`
  const finished = []
  for (const { bytes, record } of resources) {
    const put = await phoneRequest(baseUrl, 'PUT', `${base}${record.resource_id}/chunk?offset=0`, { pin, token, body: bytes })
    if (put.status !== 200) throw new Error(`chunk refused: ${put.status} ${JSON.stringify(put.body)}`)
    finished.push(await phoneRequest(baseUrl, 'POST', `${base}${record.resource_id}/finish`, { pin, token }))
  }
  return finished
}
