// Turns the built interface (dist/) into a C++ source holding the embedded asset
// table: each file as one brotli stream with its content type and served size,
// and the SHA-256 digest of every script file's served bytes in the source form
// of a content security policy.
//
// usage: node embed-assets.mjs DIST_DIR OUTPUT_CPP
import { createHash } from 'node:crypto'
import { brotliCompressSync, constants as zlibConstants } from 'node:zlib'
import { readdirSync, readFileSync, statSync, writeFileSync, renameSync } from 'node:fs'
import { extname, join, relative, sep } from 'node:path'

const [distDir, outputPath] = process.argv.slice(2)
if (!distDir || !outputPath) {
  console.error('usage: node embed-assets.mjs DIST_DIR OUTPUT_CPP')
  process.exit(2)
}

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
}

function walk(dir) {
  return readdirSync(dir)
    .sort()
    .flatMap((name) => {
      const path = join(dir, name)
      return statSync(path).isDirectory() ? walk(path) : [path]
    })
}

function cppString(text) {
  return JSON.stringify(text) // the keys and types are ASCII: a JSON string is a valid C++ literal
}

const files = walk(distDir)
const lines = [
  '// Generated at build time from the built web interface by ui/scripts/embed-assets.mjs.',
  '#include "context/embedded_assets.h"',
  '',
  'namespace corvanta::context {',
  'namespace {',
  '',
]
const entries = []
const digests = []
files.forEach((path, index) => {
  const bytes = readFileSync(path)
  const key = '/' + relative(distDir, path).split(sep).join('/')
  const type = contentTypes[extname(path)]
  if (!type) {
    console.error(`no content type for ${key}`)
    process.exit(1)
  }
  const stored = brotliCompressSync(bytes, {
    params: {
      [zlibConstants.BROTLI_PARAM_QUALITY]: zlibConstants.BROTLI_MAX_QUALITY,
      [zlibConstants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  })
  const rows = []
  for (let i = 0; i < stored.length; i += 24) rows.push('  ' + Array.from(stored.subarray(i, i + 24)).join(',') + ',')
  lines.push(`constexpr unsigned char kAsset${index}[] = {`, ...rows, '  0};', '')
  entries.push(`    {${cppString(key)}, ${cppString(type)}, {kAsset${index}, ${stored.length}}, ${bytes.length}},`)
  if (extname(path) === '.js') digests.push(`'sha256-${createHash('sha256').update(bytes).digest('base64')}'`)
})
lines.push(
  'constexpr EmbeddedAsset kAssets[] = {',
  ...entries,
  '};',
  '',
  'constexpr std::string_view kScriptDigests[] = {',
  ...digests.map((d) => `    ${cppString(d)},`),
  '};',
  '',
  '}  // namespace',
  '',
  'std::span<const EmbeddedAsset> embedded_assets() { return kAssets; }',
  'std::span<const std::string_view> embedded_script_digests() { return kScriptDigests; }',
  '',
  '}  // namespace corvanta::context',
  '',
)
// Written beside the target and renamed, so an interrupted build leaves no half file.
writeFileSync(outputPath + '.tmp', lines.join('\n'))
renameSync(outputPath + '.tmp', outputPath)
