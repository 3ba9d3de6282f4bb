import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath, URL } from 'node:url'

export default defineConfig({
  plugins: [vue()],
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
