// Tab and Shift+Tab cycle through a dialog's enabled controls.
import { onUpdated, type Ref } from 'vue'

const focusable =
  'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), summary, [tabindex]:not([tabindex="-1"])'

export function trapTab(event: KeyboardEvent, container: HTMLElement): void {
  // Inside a closed disclosure only its summary takes the focus.
  const items = [...container.querySelectorAll<HTMLElement>(focusable)].filter((element) => {
    const details = element.closest('details')
    return !details || details.open || element.tagName === 'SUMMARY'
  })
  if (items.length === 0) {
    event.preventDefault()
    container.focus()
    return
  }
  const first = items[0]!
  const last = items[items.length - 1]!
  const active = document.activeElement
  if (event.shiftKey && (active === first || !container.contains(active))) {
    event.preventDefault()
    last.focus()
  } else if (!event.shiftKey && (active === last || !container.contains(active))) {
    event.preventDefault()
    first.focus()
  }
}

// A dialog's keys: Escape asks it to close and ends there, never in the window
// behind; Tab stays inside the container, when there is one to stay in.
export function onDialogKeydown(event: KeyboardEvent, container: HTMLElement | null, close: () => void): void {
  if (event.key === 'Escape') {
    event.stopPropagation()
    event.preventDefault()
    close()
  } else if (event.key === 'Tab' && container) {
    trapTab(event, container)
  }
}

// Notes what has the focus before a dialog takes it; the returned call gives it
// back, unless that element has left the page meanwhile.
export function rememberFocus(): () => void {
  const back = document.activeElement
  return () => {
    if (back instanceof HTMLElement && back.isConnected) back.focus()
  }
}

// The last open modal in the page, the one over the others.
export function topmostModal(): Element | undefined {
  const modals = document.querySelectorAll('[aria-modal="true"]')
  return modals[modals.length - 1]
}

// A control that held a dialog's focus and went disabled (a busy state) or away
// leaves the focus on the page, where the dialog's keys, Escape among them, no
// longer reach it. After each update of the dialog such a focus comes back to
// its container; a focus that another element took on purpose stays there.
export function holdFocusInside(container: Ref<HTMLElement | null>, holds: () => boolean = () => true): void {
  onUpdated(() => {
    const element = container.value
    if (!element || !holds()) return
    // A dialog opened over this one keeps the focus for itself.
    const top = topmostModal()
    if (top && top !== element && !element.contains(top)) return
    const active = document.activeElement
    const lost = !active || active === document.body || active === document.documentElement
    const stranded = active instanceof HTMLElement && element.contains(active) && active.matches(':disabled')
    if (lost || stranded) element.focus()
  })
}
