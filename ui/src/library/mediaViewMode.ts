// The list or grid choice of the photos view, the one thing of the view that
// survives a restart.
export type MediaViewMode = 'grid' | 'list'

export const mediaViewModeKey = 'corvanta.mediaViewMode'

type Store = Pick<Storage, 'getItem' | 'setItem'>

const defaultStore = (): Store | undefined => {
  try {
    return globalThis.localStorage
  } catch {
    return undefined
  }
}

export function readMediaViewMode(store: Store | undefined = defaultStore()): MediaViewMode | undefined {
  try {
    const stored = store?.getItem(mediaViewModeKey)
    return stored === 'grid' || stored === 'list' ? stored : undefined
  } catch {
    return undefined
  }
}

export function storeMediaViewMode(mode: MediaViewMode, store: Store | undefined = defaultStore()): void {
  try {
    store?.setItem(mediaViewModeKey, mode)
  } catch {
    // A refused write keeps the choice for this window only.
  }
}
