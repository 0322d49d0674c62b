// The ids of the panel's thumbnails on screen. One observer serves the whole
// panel; every change within one step makes one report, run as a microtask.
import { onBeforeUnmount, onMounted, onUpdated, watch, type Ref } from 'vue'

export const thumbnailIdAttribute = 'data-corvanta-thumbnail-id'

export function useVisibleThumbnails(
  root: Ref<HTMLElement | null>,
  selectedId: () => string,
  receiver: () => string,
  report: (ids: string[]) => void,
): void {
  const intersecting = new Set<Element>()
  let observed: Element[] = []
  // The ids the observed elements carried at the last render: cards keyed by
  // place keep their elements while their items change.
  let observedIDs: (string | null)[] = []
  let scheduled = false
  let ended = false

  function flush() {
    scheduled = false
    if (ended) return
    const ids: string[] = []
    const add = (id: string | null | undefined) => {
      if (id && !ids.includes(id)) ids.push(id)
    }
    add(selectedId())
    for (const element of observed) if (intersecting.has(element)) add(element.getAttribute(thumbnailIdAttribute))
    report(ids)
  }

  function schedule() {
    if (scheduled || ended) return
    scheduled = true
    queueMicrotask(flush)
  }

  const observer =
    typeof IntersectionObserver === 'undefined'
      ? undefined
      : new IntersectionObserver((entries) => {
          for (const entry of entries) {
            if (entry.isIntersecting) intersecting.add(entry.target)
            else intersecting.delete(entry.target)
          }
          schedule()
        })

  // After each render: observe the thumbnails that came, forget those that went.
  function sync() {
    const current = root.value ? [...root.value.querySelectorAll(`[${thumbnailIdAttribute}]`)] : []
    let changed = false
    for (const element of observed) {
      if (!current.includes(element)) {
        observer?.unobserve(element)
        intersecting.delete(element)
        changed = true
      }
    }
    for (const element of current) {
      if (!observed.includes(element)) {
        observer?.observe(element)
        changed = true
      }
    }
    // Same elements in a new order, or carrying other items (a sort change, a new
    // page), also change the report.
    const ids = current.map((element) => element.getAttribute(thumbnailIdAttribute))
    if (!changed && current.some((element, index) => observed[index] !== element || observedIDs[index] !== ids[index])) changed = true
    observed = current
    observedIDs = ids
    if (changed) schedule()
  }

  onMounted(sync)
  onUpdated(sync)
  watch([selectedId, receiver], schedule)
  onBeforeUnmount(() => {
    ended = true
    observer?.disconnect()
    report([])
  })
}
