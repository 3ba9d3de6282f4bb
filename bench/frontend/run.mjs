#!/usr/bin/env node
// First-page cost of the front-end against a bare Vite + Vue page with one
// component, measured in the same run in headless Chromium: compressed size of
// the JavaScript the first page loads and the time until its first content
// renders. Prints the ratios last.
//
// Both pages are served by the same static server and opened in the same
// browser with the same flags; each gets warm-up loads that are not counted,
// then they are loaded in turn (the order swapping every round) and the median
// of each is compared. The render time is taken inside the page, by the same
// observer on both: the moment the frame that first shows the text
// "Welcome To Velmora" has been produced, counted from the start of the
// navigation. Playwright's own polling and round trips stay out of it.
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import zlib from 'node:zlib'
import { createRequire } from 'node:module'
import { root, serveDist, buildFakeScript, launch } from '../../tests/e2e/harness.mjs'

const require = createRequire(path.join(root, 'web/package.json'))
const { build } = await import(require.resolve('vite'))
const vue = (await import(require.resolve('@vitejs/plugin-vue'))).default
const RUNS = Number(process.env.BENCH_RUNS ?? 15)
const WARMUP = Number(process.env.BENCH_WARMUP ?? 3)
const TEXT = 'Welcome To Velmora'

async function buildBare() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-bare-'))
  fs.writeFileSync(path.join(dir, 'index.html'), '<!doctype html><div id="app"></div><script type="module" src="/main.js"></script>')
  fs.writeFileSync(path.join(dir, 'main.js'), "import { createApp } from 'vue'\nimport App from './App.vue'\ncreateApp(App).mount('#app')\n")
  fs.writeFileSync(path.join(dir, 'App.vue'), `<template><h1>${TEXT}</h1></template>\n`)
  await build({ configFile: false, logLevel: 'silent', root: dir, plugins: [vue()], resolve: { alias: { vue: require.resolve('vue/dist/vue.runtime.esm-bundler.js') } }, build: { outDir: path.join(dir, 'dist') } })
  return path.join(dir, 'dist')
}

// Runs at document start in both pages: notes when the text first enters the
// document, then when the frame showing it is done (a task posted from the
// next animation frame runs after that frame's style, layout and paint). The
// page hands the time over through a promise, so nothing polls the page while
// it loads.
const observer = `(() => {
  let done
  window.__firstRender = new Promise((resolve) => (done = resolve))
  const found = () => document.body && document.body.textContent.includes(${JSON.stringify(TEXT)})
  const seen = new MutationObserver(() => {
    if (!found()) return
    seen.disconnect()
    requestAnimationFrame(() => {
      const ch = new MessageChannel()
      ch.port1.onmessage = () => done(performance.now() - (performance.getEntriesByType('navigation')[0]?.startTime ?? 0))
      ch.port2.postMessage(null)
    })
  })
  seen.observe(document, { childList: true, subtree: true, characterData: true })
})()`

async function measure(context, url, init) {
  const page = await context.newPage()
  await page.addInitScript(observer)
  if (init) await page.addInitScript(init)
  const bytes = { script: 0, other: 0 }
  const pending = []
  page.on('response', (r) => {
    if (!r.url().startsWith('http://127.0.0.1')) return
    // By name as well as by type: a module preloaded by a <link> counts as JavaScript too.
    const kind = r.request().resourceType() === 'script' || /\.m?js$/.test(new URL(r.url()).pathname) ? 'script' : 'other'
    pending.push(r.body().then((b) => (bytes[kind] += zlib.gzipSync(b, { level: 9 }).length)).catch(() => {}))
  })
  await page.goto(url)
  const ms = await page.evaluate(() => window.__firstRender)
  // Web fonts load after the first render; wait for them so that every run counts the same files.
  await page.evaluate(() => document.fonts.ready.then(() => {}))
  await Promise.all(pending)
  await page.close()
  return { ms, ...bytes }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const fake = await buildFakeScript()
// The desktop shell injects its bridge at document start; the fake stands in for it.
const init = `${fake}\nwindow.__fake = VelmoraFake.createFakeShell({ label: 'main', store: { is_camera_allowed: true } }); window.__velmora = window.__fake.bridge;`
const ours = await serveDist(path.join(root, 'web/dist'))
const bare = await serveDist(await buildBare())
const { context, cleanup } = await launch()
const pages = {
  ours: () => measure(context, `${ours.base}/`, init),
  bare: () => measure(context, `${bare.base}/`),
}
const samples = { ours: [], bare: [] }
const last = {}
for (let i = 0; i < WARMUP + RUNS; i++) {
  for (const name of i % 2 ? ['bare', 'ours'] : ['ours', 'bare']) {
    const r = await pages[name]()
    if (i >= WARMUP) samples[name].push(r.ms)
    last[name] = r
  }
}
await cleanup()
ours.server.close()
bare.server.close()
const o = median(samples.ours)
const b = median(samples.bare)
const kb = (n) => `${(n / 1024).toFixed(1)} KB`
const range = (xs) => `${Math.min(...xs).toFixed(1)}–${Math.max(...xs).toFixed(1)}`
console.log(`first-page JavaScript, gzip: velmora ${kb(last.ours.script)}, bare page ${kb(last.bare.script)} (goal: velmora under 150 KB)`)
console.log(`first-page HTML, CSS and fonts (not part of the goal), gzip: velmora ${kb(last.ours.other)}, bare page ${kb(last.bare.other)}`)
console.log(`time to first render, median of ${RUNS} after ${WARMUP} warm-up loads: velmora ${o.toFixed(1)} ms (${range(samples.ours)}), bare page ${b.toFixed(1)} ms (${range(samples.bare)})`)
console.log(`size ratio velmora/bare: ${(last.ours.script / last.bare.script).toFixed(2)}`)
console.log(`render-time ratio velmora/bare: ${(o / b).toFixed(2)} (goal: at most 1.5)`)
