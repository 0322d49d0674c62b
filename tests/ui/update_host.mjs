// The loopback update host of the browser tests: an https server on 127.0.0.1 at
// the port the update test build names, with the certificate that build trusts,
// serving release manifests signed with its release key (the minisign tool signs
// them), each package beside its manifest. The test switches what it answers.
import { createServer } from 'node:https'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

const arches = { x64: 'x86_64', arm64: 'aarch64', ia32: 'i686', arm: 'armv7' }

// `dir` holds ca.pem, host.key and release.key, made when the build was configured.
export async function startUpdateHost(dir, port) {
  const work = mkdtempSync(join(tmpdir(), 'corvanta-update-host-'))
  const routes = new Map()
  const requests = []
  const base = `https://127.0.0.1:${port}`
  const server = createServer({ cert: readFileSync(join(dir, 'ca.pem')), key: readFileSync(join(dir, 'host.key')) }, (request, response) => {
    requests.push(request.url)
    const reply = routes.get(request.url) ?? { status: 404, body: 'not found' }
    response.writeHead(reply.status, reply.type ? { 'Content-Type': reply.type } : {})
    response.end(reply.body)
  })
  let listening = false
  const listen = () =>
    new Promise((resolve, reject) => {
      server.once('error', reject)
      server.listen(port, '127.0.0.1', () => {
        server.off('error', reject)
        listening = true
        resolve()
      })
    })
  await listen()

  function sign(bytes, version) {
    const file = join(work, `package-${version}`)
    writeFileSync(file, bytes)
    const comment = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:corvanta-desktop\tversion:${version}`
    execFileSync('minisign', ['-S', '-s', join(dir, 'release.key'), '-m', file, '-x', `${file}.minisig`, '-t', comment], { stdio: ['ignore', 'ignore', 'inherit'] })
    return readFileSync(`${file}.minisig`).toString('base64')
  }

  return {
    requests,
    // Nothing offered on the channel: 204.
    offerNothing(channel = 'stable') {
      routes.set(`/updates/${channel}.json`, { status: 204, body: '' })
    },
    // A signed release; `flipByte` serves its package with one byte changed after signing.
    publish({ version = '1.0.2', channel = 'stable', package: bytes = Buffer.from(`program ${version}\n`.repeat(64)), flipByte = false } = {}) {
      const path = `/packages/corvanta-desktop-${version}`
      const manifest = {
        version,
        notes: 'Faster uploads.',
        published_at: '2026-12-01T09:30:00Z',
        packages: [{ os: 'linux', arch: arches[process.arch] ?? process.arch, url: `${base}${path}`, signature: sign(bytes, version) }],
      }
      const served = Buffer.from(bytes)
      if (flipByte) served[served.length >> 1] ^= 0x01
      routes.set(`/updates/${channel}.json`, { status: 200, type: 'application/json', body: JSON.stringify(manifest) })
      routes.set(path, { status: 200, type: 'application/octet-stream', body: served })
      return path
    },
    // Later requests find the port closed, until `restart`.
    restart: () => (listening ? Promise.resolve() : listen()),
    stop() {
      if (!listening) return Promise.resolve()
      listening = false
      const closed = new Promise((resolve) => server.close(resolve))
      server.closeAllConnections()
      return closed
    },
    async close() {
      await this.stop()
      rmSync(work, { recursive: true, force: true })
    },
  }
}
