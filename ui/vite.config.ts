import { defineConfig } from 'vitest/config'
import type { Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'
import { readFileSync } from 'node:fs'
import { scriptShapeRefusal } from './build-checks/scriptShape'

// The version the interface shows before its first update check: the same value
// as the application context's package version.
function packageVersion(): string {
  const header = readFileSync(new URL('../src/context/updater_configuration.h', import.meta.url), 'utf8')
  const found = /kPackageVersion\s*=\s*"([^"]+)"/.exec(header)
  if (!found?.[1]) throw new Error('the package version is missing from src/context/updater_configuration.h')
  return found[1]
}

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

// The boot module only imports the application module: the page names it and its
// style sheet for the browser to fetch beside the boot module, not after it ran.
function applicationPreload(): Plugin {
  return {
    name: 'corvanta-application-preload',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_, context) {
        const application = Object.values(context.bundle ?? {}).find((file) => file.type === 'chunk' && /^assets\/App-/.test(file.fileName))
        if (application?.type !== 'chunk') return []
        const styles = [...(application.viteMetadata?.importedCss ?? [])]
        return [
          { tag: 'link', attrs: { rel: 'modulepreload', crossorigin: true, href: `./${application.fileName}` }, injectTo: 'head' },
          ...styles.map((href) => ({ tag: 'link', attrs: { rel: 'preload', as: 'style', crossorigin: true, href: `./${href}` }, injectTo: 'head' as const })),
        ]
      },
    },
  }
}

export default defineConfig({
  plugins: [vue(), scriptShape(), applicationPreload()],
  base: './',
  define: { __CORVANTA_VERSION__: JSON.stringify(packageVersion()) },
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
