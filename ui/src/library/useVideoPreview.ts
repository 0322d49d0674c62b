// The panel's video source: loaded for the current target only, a result of a
// superseded target dropped, and autoplay started after the screen update.
import { nextTick, reactive, watch } from 'vue'
import type { VideoPreviewLoader } from './types'

export interface VideoPreviewState {
  requestedId: string
  autoplay: boolean
  source: string
  loading: boolean
  failed: boolean
  playing: boolean
}

export function createVideoPreviewState(): VideoPreviewState {
  return reactive({ requestedId: '', autoplay: false, source: '', loading: false, failed: false, playing: false })
}

export function useVideoPreview(options: {
  // The target reads the state's requested id, so the state comes first.
  state: VideoPreviewState
  target: () => string
  receiver: () => string
  loader: () => VideoPreviewLoader | undefined
  // The video element showing the source, once it is on screen.
  element: () => HTMLVideoElement | null | undefined
}) {
  const state = options.state
  let generation = 0

  async function load() {
    const current = ++generation
    const target = options.target()
    const loader = options.loader()
    state.source = ''
    state.playing = false
    state.failed = false
    state.loading = Boolean(target && loader)
    if (!target || !loader) return
    try {
      const source = await loader(target)
      if (current !== generation) return
      state.source = source
      state.failed = source === ''
      if (source && state.autoplay) {
        await nextTick()
        if (current === generation && state.autoplay) {
          state.autoplay = false
          play()
        }
      }
    } catch {
      if (current === generation) state.failed = true
    } finally {
      if (current === generation) state.loading = false
    }
  }

  function play() {
    const element = options.element()
    if (!element) return
    try {
      // A refused start (no user gesture, no decoder) stays without a word.
      void Promise.resolve(element.play()).catch(() => {})
    } catch {
      // As above.
    }
  }

  // The element's error counts only while it shows the current source.
  function elementFailed(event: Event) {
    const element = event.target as HTMLVideoElement | null
    const shown = element?.getAttribute('src') ?? ''
    if (!state.source || shown !== state.source) return
    state.failed = true
    state.source = ''
  }

  watch([options.target, options.receiver, options.loader], () => void load(), { immediate: true })

  return { play, elementFailed }
}
