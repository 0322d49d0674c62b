// Stub until the queue and audits land.
import type { Key } from '../i18n/keys'
import type { ResourceRecord, ThumbnailView } from './types'

export interface ThumbnailQueueOptions {
  invoke?: <T>(name: string, payload?: Record<string, unknown>) => Promise<T>
  inShell: () => boolean
  pageRecords: () => ResourceRecord[]
}

export function createThumbnailQueue(_options: ThumbnailQueueOptions) {
  return {
    resourceThumbnail: (_resourceId: string): ThumbnailView => ({ url: '', failure: '' }),
    setVisibleResourceThumbnails: (_ids: string[]) => {},
    run: () => {},
    reset: () => {},
    loadMediaLibraryPhotoPreview: async (_resourceId: string): Promise<string> => '',
    get cacheSize() {
      return 0
    },
  }
}

export function thumbnailFailureText(_reason: string | null | undefined): Key {
  return 'Not available'
}
