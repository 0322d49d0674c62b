// Where the space context menu opens, and the number a space shows.
const edge = 8

interface Size {
  width: number
  height: number
}

// The menu's top left for a requested point, from its measured size: it stays
// `edge` px inside every side of the window, or at the top left when it is larger.
export function contextMenuPosition(x: number, y: number, menu: Size, window: Size) {
  return {
    left: Math.max(edge, Math.min(x, window.width - menu.width - edge)),
    top: Math.max(edge, Math.min(y, window.height - menu.height - edge)),
  }
}

// From the keyboard the menu opens inside the row, near its top left.
export function keyboardMenuPoint(row: Pick<DOMRect, 'left' | 'top' | 'height'>) {
  return { x: row.left + 18, y: row.top + Math.min(row.height, 44) }
}

export function spaceNumber(ids: readonly string[], id: string | undefined): string {
  const index = id === undefined ? -1 : ids.indexOf(id)
  return index < 0 ? '--' : String(index + 1).padStart(2, '0')
}

// The next focused item of a menu, with wrap-around; -1 is no focused item.
export function nextMenuIndex(current: number, count: number, key: string): number {
  if (count === 0) return -1
  switch (key) {
    case 'ArrowDown':
      return current < 0 ? 0 : (current + 1) % count
    case 'ArrowUp':
      return current < 0 ? count - 1 : (current - 1 + count) % count
    case 'Home':
      return 0
    case 'End':
      return count - 1
    default:
      return current
  }
}
