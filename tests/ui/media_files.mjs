// Real media files for the library's browser tests and benchmarks, made with
// ffmpeg: JPEG and PNG photos that differ in content and size, and a short MP4.
import { execFileSync } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'

const ffmpeg = (args) => execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'pipe'] })

export function hasFfmpeg() {
  try {
    execFileSync('ffmpeg', ['-version'], { stdio: 'ignore' })
    return true
  } catch {
    return false
  }
}

// Photo `index` in `dir`: a JPEG (even index) or PNG (odd) of its own size and
// colour, so that no two share a hash and sizes differ.
export function makePhoto(dir, index) {
  const png = index % 2 === 1
  const name = `IMG_${String(1000 + index).padStart(4, '0')}.${png ? 'PNG' : 'JPG'}`
  const path = join(dir, name)
  const width = 480 + (index % 7) * 32
  const height = 360 + (index % 5) * 24
  const quality = png ? [] : ['-q:v', String(2 + (index % 20))]
  ffmpeg(['-f', 'lavfi', '-i', `testsrc2=size=${width}x${height}:rate=1`, '-frames:v', '1', '-vf', `hue=h=${(index * 37) % 360}`, ...quality, path])
  return { name, path, content: readFileSync(path), mime: png ? 'image/png' : 'image/jpeg' }
}

// A 2 s video in `dir`: H.264 in MP4, or VP9 in MP4 when `codec` is "vp9".
export function makeVideo(dir, codec = 'h264') {
  const name = 'CLIP_0001.MP4'
  const path = join(dir, name)
  const encoder = codec === 'vp9' ? ['-c:v', 'libvpx-vp9', '-b:v', '300k'] : ['-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-profile:v', 'baseline']
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25', '-t', '2', ...encoder, '-movflags', '+faststart', path])
  return { name, path, content: readFileSync(path), mime: 'video/mp4' }
}
