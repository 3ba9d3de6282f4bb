import { defineConfig, type Plugin } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath, URL } from 'node:url'
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { routePages } from './src/build/routePages.ts'

/** The face detector's runtime and short-range model, served from our own origin under "/mediapipe/". */
export const FACE_DETECTION_FILES = [
  'face_detection.js',
  'face_detection_short.binarypb',
  'face_detection_short_range.tflite',
  'face_detection_solution_simd_wasm_bin.js',
  'face_detection_solution_simd_wasm_bin.wasm',
  'face_detection_solution_simd_wasm_bin.data',
  'face_detection_solution_wasm_bin.js',
  'face_detection_solution_wasm_bin.wasm',
]

/** The program's version, written once: in the application configuration the shell is built from. */
export const APP_VERSION: string = JSON.parse(readFileSync(fileURLToPath(new URL('../config/app.json', import.meta.url)), 'utf8')).version

function faceDetectionAssets(): Plugin {
  return {
    name: 'velmora-face-detection-assets',
    apply: 'build',
    generateBundle() {
      const pkg = dirname(createRequire(import.meta.url).resolve('@mediapipe/face_detection/package.json'))
      for (const file of FACE_DETECTION_FILES)
        this.emitFile({ type: 'asset', fileName: `mediapipe/${file}`, source: readFileSync(join(pkg, file)) })
    },
  }
}

export default defineConfig({
  // Every component uses the Composition API; leaving the Options API out shortens the start-up code.
  plugins: [vue({ features: { optionsAPI: false } }), routePages(), faceDetectionAssets()],
  resolve: { alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) } },
  define: { __APP_VERSION__: JSON.stringify(APP_VERSION) },
  // Pages are served from the shell's own origin.
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: '_assets',
    chunkSizeWarningLimit: 1024,
    // The application, and the updater window's page as an entry of its own (served at "/updater/").
    rollupOptions: {
      input: {
        index: fileURLToPath(new URL('./index.html', import.meta.url)),
        updater: fileURLToPath(new URL('./updater/index.html', import.meta.url)),
      },
    },
  },
  server: { port: 3000, strictPort: true },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    // A test that mounts the root imports most of the program, which takes seconds on a busy
    // machine; the limits are there to end a test or set-up that hangs, not to time one.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
})
