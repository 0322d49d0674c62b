// The boot module: the component framework's runtime, the bridge and the global
// style sheet. It loads the application module and mounts its default export.
import { createApp } from 'vue'
import './styles/global.css'

export { invoke } from './bridge'

const root = document.documentElement
localStorage.removeItem('corvanta.appearancePreference')
root.dataset.corvantaAppearance = 'light'
root.style.colorScheme = 'light'

import('./App.vue')
  .then((module) => {
    createApp(module.default).mount('#app')
  })
  .catch((error: unknown) => {
    console.error('[Corvanta startup]', error)
  })
