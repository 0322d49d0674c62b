// Keys of a single choice (segments, filters, the layout switch): the arrows move
// with wrap-around, Home and End go to the ends; any other key is not the group's.
export function radioKeyIndex(key: string, current: number, count: number): number | undefined {
  if (count <= 0) return undefined
  const from = current < 0 ? 0 : current
  switch (key) {
    case 'ArrowRight':
    case 'ArrowDown':
      return (from + 1) % count
    case 'ArrowLeft':
    case 'ArrowUp':
      return (from - 1 + count) % count
    case 'Home':
      return 0
    case 'End':
      return count - 1
    default:
      return undefined
  }
}
