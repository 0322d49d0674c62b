import { defineConfig } from 'vitest/config'
import type { Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'
import { scriptShapeRefusal } from './build-checks/scriptShape'

// The build refuses scripts that the embedded table has no room for, and initial
// scripts over the budget.
function scriptShape(): Plugin {
  return {
    name: 'corvanta-script-shape',
    apply: 'build',
    generateBundle(_, bundle) {
      const scripts = Object.values(bundle).flatMap((file) => (file.type === 'chunk' ? [file] : []))
      const refusal = scriptShapeRefusal(scripts)
      if (refusal) this.error(refusal)
    },
  }
}

export default defineConfig({
  plugins: [vue(), scriptShape()],
  base: './',
  build: {
    // The preload polyfill is an inline script, which the content security policy refuses.
    modulePreload: { polyfill: false },
    // The boot module keeps its exports: the browser tests import the bridge from it.
    rolldownOptions: {
      preserveEntrySignatures: 'allow-extension',
      output: {
        // The boot module is a chunk of its own group: its exports keep their
        // names so that the bridge's `invoke` can be imported from it.
        minifyInternalExports: false,
        // What the boot module and the later modules share (the framework and the
        // preload helper) belongs to the boot module, not to a shared chunk.
        manualChunks: (id) => (/node_modules\/@?vue|vite\/preload-helper|commonjsHelpers|\/src\/(main|bridge|boot)\.ts$|\/index\.html$/.test(id) ? 'index' : undefined),
      },
    },
  },
  test: {
    include: ['src/**/__tests__/*.test.ts', 'build-checks/__tests__/*.test.ts'],
    environment: 'happy-dom',
    env: { TZ: 'UTC' },
  },
})
