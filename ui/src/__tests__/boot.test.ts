import { describe, expect, it } from 'vitest'
import { bootLanguage, diagnosticCode, renderFailurePanel } from '../boot'

describe('boot failure', () => {
  it('picks the code by the message, then the phase', () => {
    const cases: [unknown, 'loading' | 'mounting', string][] = [
      [new TypeError('Failed to fetch dynamically imported module: ./App-x.js'), 'loading', 'ui-assets'],
      [new TypeError('Importing a module script failed.'), 'loading', 'ui-assets'],
      [new Error('SyntaxError: Unexpected token'), 'loading', 'webview-compatibility'],
      ['boom', 'mounting', 'ui-mount'],
      [new Error('Unable to preload CSS for ./App.css'), 'loading', 'ui-startup'],
      [{ message: 'IMPORTING A MODULE SCRIPT FAILED.' }, 'mounting', 'ui-assets'],
    ]
    for (const [error, phase, code] of cases) expect(diagnosticCode(error, phase)).toBe(code)
  })

  it('speaks Chinese when any preferred language is Chinese', () => {
    expect(bootLanguage(['en-US', 'zh-CN'], 'en-US')).toBe('zh')
    expect(bootLanguage(['en-US'], 'zh-TW')).toBe('en')
    expect(bootLanguage([], 'ZH-tw')).toBe('zh')
  })

  it('replaces the root with the panel and its code', () => {
    const root = document.createElement('div')
    root.innerHTML = '<p>Starting</p>'
    renderFailurePanel(root, 'zh', 'ui-assets')
    expect(root.querySelector('[role="alert"]')?.getAttribute('aria-live')).toBe('assertive')
    expect(root.querySelector('h1')?.textContent).toBe('界面未能正常启动')
    expect(root.querySelector('code')?.textContent).toBe('ui-assets')
    expect(root.textContent).not.toContain('Starting')
  })
})
