// The boot script's failure path: when the interface cannot load or mount, the
// page is replaced by a panel with a restart button and a diagnostic code, and
// the desktop side is asked to show the window. Plain DOM: nothing here may
// depend on the application module that failed.
export type BootPhase = 'loading' | 'mounting' | 'running'
export type DiagnosticCode = 'ui-assets' | 'webview-compatibility' | 'ui-mount' | 'ui-startup'

const texts = {
  en: {
    eyebrow: 'CORVANTA DESKTOP',
    heading: 'The interface could not start',
    detail: 'Your backup files are unaffected. Reopen Corvanta, and keep this diagnostic code if the issue continues.',
    button: 'Restart',
    codeLabel: 'Diagnostic code',
  },
  zh: {
    eyebrow: 'CORVANTA DESKTOP',
    heading: '界面未能正常启动',
    detail: '备份文件没有受到影响。请重新打开 Corvanta；如果问题仍然存在，请保留此诊断代码。',
    button: '重新启动',
    codeLabel: '诊断代码',
  },
}

// "zh" when any preferred language begins with "zh" in any case.
export function bootLanguage(languages: readonly string[], language: string): 'zh' | 'en' {
  const list = languages.length > 0 ? languages : [language]
  return list.some((entry) => entry.toLowerCase().startsWith('zh')) ? 'zh' : 'en'
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message
  if (error && typeof error === 'object' && 'message' in error) return String((error as { message: unknown }).message)
  return String(error)
}

export function diagnosticCode(error: unknown, phase: BootPhase): DiagnosticCode {
  const message = messageOf(error).toLowerCase()
  // Chromium's words, and WebKit's for the same failed import.
  if (message.includes('failed to fetch dynamically imported module') || message.includes('importing a module script failed')) {
    return 'ui-assets'
  }
  if (message.includes('syntaxerror')) return 'webview-compatibility'
  return phase === 'mounting' ? 'ui-mount' : 'ui-startup'
}

function element(tag: string, className: string, text?: string): HTMLElement {
  const node = document.createElement(tag)
  node.className = className
  if (text !== undefined) node.textContent = text
  return node
}

export function renderFailurePanel(root: HTMLElement, language: 'zh' | 'en', code: DiagnosticCode): void {
  const t = texts[language]
  const alert = element('div', 'startup-failure')
  alert.setAttribute('role', 'alert')
  alert.setAttribute('aria-live', 'assertive')
  const panel = element('div', 'startup-failure__panel')
  const mark = element('div', 'startup-failure__mark', '!')
  mark.setAttribute('aria-hidden', 'true')
  const actions = element('div', 'startup-failure__actions')
  const button = element('button', 'cv-button cv-button--primary', t.button) as HTMLButtonElement
  button.type = 'button'
  button.addEventListener('click', () => location.reload())
  const codeBlock = element('p', 'startup-failure__code')
  codeBlock.append(element('span', 'startup-failure__code-label', t.codeLabel), element('code', '', code))
  actions.append(button, codeBlock)
  panel.append(
    mark,
    element('p', 'startup-failure__eyebrow', t.eyebrow),
    element('h1', 'startup-failure__heading', t.heading),
    element('p', 'startup-failure__detail', t.detail),
    actions,
  )
  alert.append(panel)
  root.replaceChildren(alert)
}
