import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

export default defineConfig({
  plugins: [vue()],
  base: './',
  build: {
    // The preload polyfill is an inline script, which the content security policy refuses.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      // The bridge is an entry of its own so that it keeps its exports: the page's
      // modules and the browser tests import it from the same file.
      input: { index: 'index.html', bridge: 'src/bridge.ts' },
      preserveEntrySignatures: 'strict',
    },
  },
})
