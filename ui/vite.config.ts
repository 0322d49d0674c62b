import { brotliCompressSync } from 'node:zlib'
import { defineConfig } from 'vitest/config'
import type { Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'

// The initial scripts (boot module and application module) must stay under this
// many bytes of brotli.
const initialScriptBudget = 250 * 1024

// The embedded table holds three scripts: the boot module, the application module
// and the settings module. A fourth (a shared chunk) would be a file the table's
// form has no place for, so the build refuses it, and refuses initial scripts
// over the budget.
function scriptShape(): Plugin {
  return {
    name: 'corvanta-script-shape',
    apply: 'build',
    generateBundle(_, bundle) {
      const scripts = Object.values(bundle).filter((file) => file.type === 'chunk')
      const names = scripts.map((chunk) => chunk.fileName).sort()
      const expected = [/^assets\/App-[\w-]{8}\.js$/, /^assets\/DesktopSettingsPanel-[\w-]{8}\.js$/, /^assets\/index-[\w-]{8}\.js$/]
      if (names.length !== 3 || !expected.every((pattern, i) => pattern.test(names[i] ?? ''))) {
        this.error(`the build must make exactly the boot, application and settings scripts, not: ${scripts.map((c) => `${c.fileName} [${Object.keys(c.modules).join(' ')}]`).join(', ')}`)
      }
      const initial = scripts.filter((chunk) => !chunk.fileName.includes('DesktopSettingsPanel-'))
      const size = initial.reduce((sum, chunk) => sum + brotliCompressSync(Buffer.from(chunk.code)).length, 0)
      if (size > initialScriptBudget) this.error(`initial scripts are ${size} bytes of brotli, over ${initialScriptBudget}`)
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
        // What the boot module and the later modules share (the framework and the
        // preload helper) belongs to the boot module, not to a shared chunk.
        manualChunks: (id) => (/node_modules\/@?vue|vite\/preload-helper|commonjsHelpers|\/src\/(main|bridge)\.ts$|\/index\.html$/.test(id) ? 'index' : undefined),
      },
    },
  },
  test: {
    include: ['src/**/__tests__/*.test.ts'],
    environment: 'happy-dom',
    env: { TZ: 'UTC' },
  },
})
