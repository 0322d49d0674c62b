// The icon of each media tone, shared by the list, the grid, the rail and the dialog.
import { Aperture, File, Image, Video } from 'lucide-vue-next'
import type { Component } from 'vue'
import type { MediaTone } from './types'

export const toneIcons: Record<MediaTone, Component> = { live: Aperture, photo: Image, video: Video, other: File }
