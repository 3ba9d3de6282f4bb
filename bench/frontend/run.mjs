#!/usr/bin/env node
// First-page cost of the front-end against a bare Vite + Vue page with one
// component, measured in the same run in headless Chromium: compressed size of
// the JavaScript the first page loads and the time until its first content
// renders. Prints the ratios last.
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import zlib from 'node:zlib'
import { createRequire } from 'node:module'
import { root, serveDist, buildFakeScript, launch } from '../../tests/e2e/harness.mjs'

const require = createRequire(path.join(root, 'web/package.json'))
const { build } = await import(require.resolve('vite'))
const vue = (await import(require.resolve('@vitejs/plugin-vue'))).default
const RUNS = Number(process.env.BENCH_RUNS ?? 7)

async function buildBare() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-bare-'))
  fs.writeFileSync(path.join(dir, 'index.html'), '<!doctype html><div id="app"></div><script type="module" src="/main.js"></script>')
  fs.writeFileSync(path.join(dir, 'main.js'), "import { createApp } from 'vue'\nimport App from './App.vue'\ncreateApp(App).mount('#app')\n")
  fs.writeFileSync(path.join(dir, 'App.vue'), '<template><h1>Welcome To Velmora</h1></template>\n')
  await build({ configFile: false, logLevel: 'silent', root: dir, plugins: [vue()], resolve: { alias: { vue: require.resolve('vue/dist/vue.runtime.esm-bundler.js') } }, build: { outDir: path.join(dir, 'dist') } })
  return path.join(dir, 'dist')
}

async function measure(context, url, init) {
  const page = await context.newPage()
  if (init) await page.addInitScript(init)
  let jsBytes = 0
  const pending = []
  page.on('response', (r) => {
    if (r.request().resourceType() === 'script' && r.url().startsWith('http://127.0.0.1'))
      pending.push(r.body().then((b) => (jsBytes += zlib.gzipSync(b, { level: 9 }).length)).catch(() => {}))
  })
  await page.goto(url)
  await page.getByText('Welcome To Velmora').waitFor()
  const ms = await page.evaluate(() => {
    const nav = performance.getEntriesByType('navigation')[0]
    return performance.now() - (nav?.startTime ?? 0)
  })
  await Promise.all(pending)
  await page.close()
  return { ms, jsBytes }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const fake = await buildFakeScript()
const init = `${fake}\nwindow.__fake = VelmoraFake.createFakeShell({ label: 'main', store: { is_camera_allowed: true } }); window.__velmora = window.__fake.bridge;`
const ours = await serveDist(path.join(root, 'web/dist'))
const bare = await serveDist(await buildBare())
const { context, cleanup } = await launch()
const samples = { ours: [], bare: [] }
let oursJs = 0
let bareJs = 0
for (let i = 0; i < RUNS; i++) {
  const a = await measure(context, `${ours.base}/`, init)
  const b = await measure(context, `${bare.base}/`)
  samples.ours.push(a.ms)
  samples.bare.push(b.ms)
  oursJs = a.jsBytes
  bareJs = b.jsBytes
}
await cleanup()
ours.server.close()
bare.server.close()
const o = median(samples.ours)
const b = median(samples.bare)
console.log(`first-page JavaScript, gzip: velmora ${(oursJs / 1024).toFixed(1)} KB, bare page ${(bareJs / 1024).toFixed(1)} KB (goal: velmora under 150 KB)`)
console.log(`time to first render, median of ${RUNS}: velmora ${o.toFixed(1)} ms, bare page ${b.toFixed(1)} ms`)
console.log(`size ratio velmora/bare: ${(oursJs / bareJs).toFixed(2)}`)
console.log(`render-time ratio velmora/bare: ${(o / b).toFixed(2)} (goal: at most 1.5)`)
