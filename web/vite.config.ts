import { defineConfig, type Plugin } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath, URL } from 'node:url'
import { routePages } from './src/build/routePages.ts'

/**
 * Fetches the sign-in page's code together with the entry instead of after the
 * first route has been resolved. It is only fetched and compiled here; the
 * router still runs it on first use.
 */
function preloadSignInPage(): Plugin {
  return {
    name: 'velmora-preload-sign-in-page',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const chunk = Object.values(ctx.bundle ?? {}).find(
          (c) => c.type === 'chunk' && c.isDynamicEntry && c.facadeModuleId?.endsWith('/src/pages/index.vue'),
        )
        if (!chunk) return []
        return [{ tag: 'link', attrs: { rel: 'modulepreload', crossorigin: true, href: `/${chunk.fileName}` }, injectTo: 'head' }]
      },
    },
  }
}

export default defineConfig({
  // Every component uses the Composition API; leaving the Options API out shortens the start-up code.
  plugins: [vue({ features: { optionsAPI: false } }), preloadSignInPage(), routePages()],
  resolve: { alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) } },
  // Pages are served from the shell's own origin, and the updater window loads "/updater/".
  base: '/',
  build: { outDir: 'dist', emptyOutDir: true, assetsDir: '_assets', chunkSizeWarningLimit: 1024 },
  server: { port: 3000, strictPort: true },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
  },
})
