// What the global tooltip shows for an element, and which element asks for it.
import { topmostModal } from './focusTrap'

export interface TooltipContent {
  structured: boolean
  category?: string
  title?: string
  detail?: string
  pathLabel?: string
  path?: string
}

const askSelector = '[data-corvanta-tooltip], [data-corvanta-overflow-tooltip]'

const normalize = (text: string | null | undefined) => (text ?? '').replace(/\s+/g, ' ').trim()

// Cut: its scroll size exceeds its client size by more than 1 px.
export function isCut(element: Element): boolean {
  return element.scrollWidth - element.clientWidth > 1 || element.scrollHeight - element.clientHeight > 1
}

// The nearest element that asks for a tooltip; none inside the tooltip, on a
// disabled element, or outside the topmost open modal.
export function tooltipTarget(from: EventTarget | null, tooltip: Element | null): HTMLElement | undefined {
  if (!(from instanceof Element)) return undefined
  const target = from.closest<HTMLElement>(askSelector)
  if (!target) return undefined
  if (tooltip?.contains(target)) return undefined
  if (target.dataset.corvantaTooltipDisabled === 'true' || target.matches(':disabled')) return undefined
  const modal = topmostModal()
  if (modal && !modal.contains(target)) return undefined
  return target
}

// The text a reader sees: visible descendants only, leaving out hidden,
// screen-reader-only, tooltip and fully transparent elements.
export function visibleText(element: Element): string {
  const parts: string[] = []
  const walk = (node: Node) => {
    if (node.nodeType === Node.TEXT_NODE) {
      parts.push(node.textContent ?? '')
      return
    }
    if (!(node instanceof HTMLElement)) return
    if (node.hidden || node.getAttribute('aria-hidden') === 'true' || node.classList.contains('sr-only') || node.getAttribute('role') === 'tooltip') return
    const style = getComputedStyle(node)
    if (style.display === 'none' || style.visibility === 'hidden' || style.opacity === '0') return
    node.childNodes.forEach(walk)
  }
  element.childNodes.forEach(walk)
  return normalize(parts.join(' '))
}

export function tooltipContent(element: HTMLElement): TooltipContent | undefined {
  const data = element.dataset
  const structured = {
    category: normalize(data.corvantaTooltipCategory) || undefined,
    title: normalize(data.corvantaTooltipTitle) || undefined,
    detail: normalize(data.corvantaTooltipDetail) || undefined,
    pathLabel: normalize(data.corvantaTooltipPathLabel) || undefined,
    path: normalize(data.corvantaTooltipPath) || undefined,
  }
  const hasStructured = Object.values(structured).some(Boolean)
  const plain = normalize(data.corvantaTooltip)
  const overflow = normalize(data.corvantaOverflowTooltip)
  const overflowTarget = data.corvantaTooltipOverflowTarget
  let text = plain || overflow

  if (element.hasAttribute('data-corvanta-overflow-tooltip') || overflowTarget) {
    const checked = overflowTarget ? [...(element.matches(overflowTarget) ? [element] : []), ...element.querySelectorAll(overflowTarget)] : [element]
    if (!checked.some(isCut)) return undefined
    text = text || normalize(element.getAttribute('aria-label')) || visibleText(element) || (Object.values(structured).find(Boolean) ?? '')
  } else {
    if (!text && !hasStructured) return undefined
    if (!hasStructured && text === visibleText(element) && !isCut(element)) return undefined
  }

  const parts = text ? text.split(' · ') : []
  return {
    structured: hasStructured,
    category: structured.category,
    title: structured.title ?? parts[0] ?? text,
    detail: structured.detail ?? (hasStructured ? undefined : parts.slice(1).join(' · ') || undefined),
    pathLabel: structured.pathLabel,
    path: structured.path,
  }
}
