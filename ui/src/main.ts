// The boot module: the component framework's runtime, the bridge and the global
// style sheet. It loads the application module and mounts its default export;
// anything that fails on that path shows the failure panel instead.
import { createApp } from 'vue'
import './styles/global.css'
import { invoke, hasNativeEnd } from './bridge'
import { bootLanguage, diagnosticCode, renderFailurePanel, type BootPhase } from './boot'

export { invoke } from './bridge'

let phase: BootPhase = 'loading'
let panelShown = false

function fail(error: unknown): void {
  if (panelShown || phase === 'running') return
  panelShown = true
  const root = document.getElementById('app')
  if (!root) return
  const code = diagnosticCode(error, phase)
  renderFailurePanel(root, bootLanguage(navigator.languages ?? [], navigator.language), code)
  if (hasNativeEnd()) {
    invoke('reveal_main_window').catch((reason: unknown) => {
      console.error('[Corvanta startup] unable to reveal failure surface', reason)
    })
  }
  console.error(`[Corvanta startup:${code}]`, error)
}

window.addEventListener('error', (event) => fail(event.error ?? event.message))
window.addEventListener('unhandledrejection', (event) => fail(event.reason))

const root = document.documentElement
localStorage.removeItem('corvanta.appearancePreference')
root.dataset.corvantaAppearance = 'light'
root.style.colorScheme = 'light'

import('./App.vue')
  .then((module) => {
    phase = 'mounting'
    const app = createApp(module.default)
    app.config.errorHandler = (error) => fail(error)
    app.mount('#app')
    phase = 'running'
  })
  .catch(fail)
