// The phone's side of the receiver's protocol for the browser tests: https
// requests from node to a receiver on 127.0.0.1 (its certificate is self-signed,
// and only loopback is spoken to), pairing with the desktop's code, a manifest,
// chunks with pauses between them, the finish, cleanup events and spaces the
// phone creates. A phone given a `pin` checks on every connection that the served
// key is the one the pairing link names, before it sends anything.
import { request } from 'node:https'
import { createHash, X509Certificate } from 'node:crypto'

// The SHA-256 of the served key's uncompressed public point, as the pairing link states it.
export function servedFingerprint(socket) {
  const certificate = new X509Certificate(socket.getPeerCertificate(true).raw)
  const der = certificate.publicKey.export({ type: 'spki', format: 'der' })
  return createHash('sha256').update(der.subarray(der.length - 65)).digest('hex')
}

// One request on a connection of its own: the status, the JSON body (undefined
// when it is not JSON) and the text; rejected when `pin` is set and the served key
// is another.
export function phoneRequest(method, url, { token, json, body, pin } = {}) {
  const headers = {}
  if (token) headers.Authorization = `Bearer ${token}`
  let payload = body
  if (json !== undefined) {
    payload = Buffer.from(JSON.stringify(json))
    headers['Content-Type'] = 'application/json'
  } else if (payload !== undefined) {
    headers['Content-Type'] = 'application/octet-stream'
  }
  if (payload !== undefined) headers['Content-Length'] = payload.length
  return new Promise((resolve, reject) => {
    const outgoing = request(url, { method, headers, rejectUnauthorized: false, agent: false, timeout: 20000 }, (incoming) => {
      const parts = []
      incoming.on('data', (part) => parts.push(part))
      incoming.on('end', () => {
        const text = Buffer.concat(parts).toString('utf8')
        let parsed
        try {
          parsed = JSON.parse(text)
        } catch {
          parsed = undefined
        }
        resolve({ status: incoming.statusCode, body: parsed, text })
      })
    })
    outgoing.on('timeout', () => outgoing.destroy(new Error(`${method} ${url} timed out`)))
    outgoing.on('error', reject)
    outgoing.on('socket', (socket) => {
      socket.once('secureConnect', () => {
        const served = servedFingerprint(socket)
        if (pin && served !== pin) return outgoing.destroy(new Error(`served key ${served} is not the pinned ${pin}`))
        outgoing.end(payload)
      })
    })
  })
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

async function expectOk(reply, what) {
  if (reply.status !== 200) throw new Error(`${what}: ${reply.status} ${reply.text}`)
  return reply.body
}

// A paired phone on the receiver at `url`, pinned to `pin` when it is given; a
// `deviceInfo` of null sends no device information.
export async function pairPhone(url, code, { id = 'phone-1', name = 'Test iPhone', pin, deviceInfo = { device_kind: 'iPhone', model: 'iPhone', system_name: 'iOS', system_version: '18.2' } } = {}) {
  const json = { client_device_id: id, client_device_name: name, pairing_code: code, ...(deviceInfo === null ? {} : { device_info: deviceInfo }) }
  const paired = await expectOk(await phoneRequest('POST', `${url}/api/v1/pair`, { json, pin }), 'pair')
  return { url, id, pin, token: paired.auth_token }
}

// Files to back up: { resource_id, filename, media_type ("photo"|"video"), content (Buffer) },
// each with an optional `mime` (its media type as the phone reports it) and `captured_at`.
export async function openUpload(phone, files, assetId = 'asset-1') {
  const resources = files.map((file) => ({
    resource_id: file.resource_id,
    asset_id: file.asset_id ?? assetId,
    resource_type: file.media_type,
    filename: file.filename,
    media_type: file.mime ?? (file.media_type === 'video' ? 'video/quicktime' : 'image/heic'),
    size: file.content.length,
    sha256: createHash('sha256').update(file.content).digest('hex'),
    captured_at: file.captured_at ?? '2026-05-01T10:00:00Z',
  }))
  const upload = await expectOk(await phoneRequest('POST', `${phone.url}/api/v1/manifest`, { token: phone.token, pin: phone.pin, json: { device_id: phone.id, resources } }), 'manifest')
  return upload.upload_id
}

// Sends one file in `chunkSize` pieces, waiting `pauseMs` before each piece, and finishes it.
export async function sendFile(phone, uploadId, file, { chunkSize = file.content.length, pauseMs = 0 } = {}) {
  const base = `${phone.url}/api/v1/uploads/${uploadId}/resources/${file.resource_id}`
  for (let offset = 0; offset < file.content.length; offset += chunkSize) {
    if (pauseMs > 0) await sleep(pauseMs)
    const piece = file.content.subarray(offset, offset + chunkSize)
    await expectOk(await phoneRequest('PUT', `${base}/chunk?offset=${offset}`, { token: phone.token, pin: phone.pin, body: piece }), `chunk of ${file.resource_id} at ${offset}`)
  }
  const finished = await expectOk(await phoneRequest('POST', `${base}/finish`, { token: phone.token, pin: phone.pin }), `finish of ${file.resource_id}`)
  if (finished.status !== 'verified') throw new Error(`finish of ${file.resource_id}: ${JSON.stringify(finished)}`)
  return finished
}

// Sends every file in one piece after one manifest; resolves the upload and the finish replies.
export async function uploadFiles(phone, files) {
  const uploadId = await openUpload(phone, files)
  const finished = []
  for (const file of files) finished.push(await sendFile(phone, uploadId, file))
  return { uploadId, finished }
}

// A request of the paired phone to `path`: the whole reply, whatever its status.
export const phoneCall = (phone, method, path, json) => phoneRequest(method, `${phone.url}${path}`, { token: phone.token, pin: phone.pin, json })
export const phoneGet = async (phone, path) => expectOk(await phoneCall(phone, 'GET', path), `GET ${path}`)
export const phonePost = async (phone, path, json) => expectOk(await phoneCall(phone, 'POST', path, json), `POST ${path}`)

// Bytes that differ per file, so that no two files share a hash.
export const fileBytes = (seed, size) => {
  const bytes = Buffer.alloc(size)
  for (let i = 0; i < size; i += 1) bytes[i] = (i * 31 + seed * 17 + (i >> 8)) & 0xff
  return bytes
}
