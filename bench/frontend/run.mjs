#!/usr/bin/env node
// First-page cost of the front-end against a bare Vite + Vue page with one
// component, measured in the same run in headless Chromium: compressed size of
// the JavaScript the first page loads and the time until its first content
// renders; and the JavaScript of the signed-in user's first page, the dashboard,
// against the sandbox's demo user. Then the real program in WebKitGTK (under a
// virtual display of its own when none is set), against a bare WebKitGTK window
// showing the bare page: the time from starting the process to the first render
// of the main window's first page, with the real bridge answering the start-up's
// commands. (The updater window comes first, but it can hand over and close
// before it has drawn a frame, so it is no fixed point.) Prints the ratios last.
//
// Both pages are served by the same static server and opened in the same
// browser with the same flags; each gets warm-up loads that are not counted,
// then they are loaded in turn (the order swapping every round) and the median
// of each is compared. The render time is taken inside the page, by the same
// observer on both: the moment the frame that first shows the text
// "Welcome To Velmora" has been produced, counted from the start of the
// navigation. Playwright's own polling and round trips stay out of it. All the
// run writes goes into one temporary folder, removed when it ends.
import fs from 'node:fs'
import os from 'node:os'
import { execFileSync, spawn, spawnSync } from 'node:child_process'
import path from 'node:path'
import zlib from 'node:zlib'
import { createRequire } from 'node:module'
import { root, serveDist, buildFakeScript, launch } from '../../tests/e2e/harness.mjs'
import { createSandbox, PUSHER_KEY } from '../../tests/sandbox/server.mjs'

// The real program needs a display: without one, the whole run goes under a virtual display of its own.
if (!process.env.DISPLAY) {
  const { status } = spawnSync(path.join(root, 'tests/support/virtual-display'), [process.execPath, ...process.argv.slice(1)], { stdio: 'inherit' })
  process.exit(status ?? 1)
}

const require = createRequire(path.join(root, 'web/package.json'))
const { build } = await import(require.resolve('vite'))
const vue = (await import(require.resolve('@vitejs/plugin-vue'))).default
const RUNS = Number(process.env.BENCH_RUNS ?? 15)
const WARMUP = Number(process.env.BENCH_WARMUP ?? 3)
const REAL_RUNS = Number(process.env.BENCH_REAL_RUNS ?? 9)
const REAL_WARMUP = 1
const TEXT = 'Welcome To Velmora'
// The dashboard's first page is there once the user's card shows.
const DASHBOARD_TEXT = 'Start / Join Session'
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-bench-frontend-'))
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }))
// The main window's first page on a fresh start: the sign-in page, or the permission page before it.
const MAIN_TEXTS = [TEXT, 'Used for Presence Detection']

async function buildBare() {
  const dir = path.join(work, 'bare')
  fs.mkdirSync(dir)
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
const renderObserver = (texts, report) => `(() => {
  const done = ${report}
  const found = () => document.body && ${JSON.stringify([texts].flat())}.some((t) => document.body.textContent.includes(t))
  const seen = new MutationObserver(() => {
    if (!found()) return
    seen.disconnect()
    requestAnimationFrame(() => {
      const ch = new MessageChannel()
      ch.port1.onmessage = () => done()
      ch.port2.postMessage(null)
    })
  })
  seen.observe(document, { childList: true, subtree: true, characterData: true })
})()`
// Also names the files the page had loaded by then: what loads after the first render (the realtime
// client's packages) is not part of the first page. The page reports on its console: asking it with
// an evaluation would put Playwright's own script into a page that may still be starting.
const REPORT = 'BENCH first render '
const observer = (text) => renderObserver(text, `() => console.log(${JSON.stringify(REPORT)} + JSON.stringify({
    ms: performance.now() - (performance.getEntriesByType('navigation')[0]?.startTime ?? 0),
    files: [location.href, ...performance.getEntriesByType('resource').map((e) => e.name)],
  }))`)

// The JavaScript a page needs before it can render: the document's module scripts and the route's
// own chunk (named after its page, when the entry does not hold it), with every module they import
// statically. What the page starts fetching on demand meanwhile (the realtime client, the toasts)
// may or may not have arrived by its first render, and is not counted.
function neededScripts(responses, documentUrl, routeChunk) {
  const byUrl = new Map(responses.map((r) => [r.url, r]))
  const html = byUrl.get(documentUrl)?.text ?? ''
  const todo = [...html.matchAll(/<(?:script[^>]*\ssrc|link[^>]*rel="modulepreload"[^>]*\shref)="([^"]+)"/g)].map((m) => new URL(m[1], documentUrl).href)
  if (routeChunk) todo.push(...responses.filter((r) => new RegExp(`/${routeChunk}-[\\w-]+\\.js$`).test(r.url)).map((r) => r.url))
  const needed = new Set()
  while (todo.length) {
    const url = todo.pop()
    if (needed.has(url)) continue
    needed.add(url)
    for (const m of (byUrl.get(url)?.text ?? '').matchAll(/\b(?:import|export)\s*(?:[\w$*{}\s,]*?from\s*)?["']([^"']+\.js)["']/g)) todo.push(new URL(m[1], url).href)
  }
  return needed
}

async function measure(context, url, init, { text = TEXT, routeChunk } = {}) {
  const page = await context.newPage()
  await page.addInitScript(observer(text))
  if (init) await page.addInitScript(init)
  const bytes = { script: 0, other: 0 }
  const pending = []
  page.on('response', (r) => {
    if (!r.url().startsWith('http://127.0.0.1')) return
    // By name as well as by type: a module preloaded by a <link> counts as JavaScript too.
    const kind = r.request().resourceType() === 'script' || /\.m?js$/.test(new URL(r.url()).pathname) ? 'script' : 'other'
    pending.push(r.body().then((b) => ({ url: r.url(), kind, size: zlib.gzipSync(b, { level: 9 }).length, text: b.toString() })).catch(() => null))
  })
  const report = new Promise((resolve) => page.on('console', (m) => {
    if (m.text().startsWith(REPORT)) resolve(JSON.parse(m.text().slice(REPORT.length)))
  }))
  await page.goto(url)
  const { ms, files } = await report
  // Web fonts load after the first render; wait for them so that every run counts the same files.
  await page.evaluate(() => document.fonts.ready.then(() => {}))
  const fonts = await page.evaluate(() => performance.getEntriesByType('resource').filter((e) => e.initiatorType === 'css').map((e) => e.name))
  const first = new Set([...files, ...fonts])
  const responses = (await Promise.all(pending)).filter((r) => r && first.has(r.url))
  const needed = neededScripts(responses, url, routeChunk)
  for (const r of responses) if (r.kind === 'other' || needed.has(r.url)) bytes[r.kind] += r.size
  await page.close()
  return { ms, ...bytes }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const fake = await buildFakeScript()
// The desktop shell injects its bridge at document start; the fake stands in for it.
const shell = (options) => `${fake}\nwindow.__fake = VelmoraFake.createFakeShell(${JSON.stringify({ label: 'main', ...options })}); window.__velmora = window.__fake.bridge;`
const init = shell({ store: { is_camera_allowed: true } })
const ours = await serveDist(path.join(root, 'web/dist'))
const bareDist = await buildBare()
const bare = await serveDist(bareDist)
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
// The dashboard, as a signed-in user opens the program, with the sandbox's demo user.
const sandbox = createSandbox()
const api = await sandbox.listen(0)
const signedIn = shell({
  services: {
    apiUrl: api, plavexApi: `${api}/plavex`, oauthUrl: `${api}/account`, oauthClientId: '9d2f6c1e-4b7a-4e0a-8c1d-3f5e7a9b2c4d',
    redirectUrl: 'http://localhost:4000/callback', pusherKey: PUSHER_KEY, pusherCluster: 'mt1', pusherHost: '127.0.0.1',
    pusherPort: Number(new URL(api).port), pusherTLS: false,
  },
  store: {
    is_camera_allowed: true, corvanti_access_token: 'demo-access-token', user: sandbox.db.accountUser,
    organization: { id: sandbox.db.org.id, name: sandbox.db.org.name }, invite_reminder_type: 'no-remind',
  },
})
const dashboard = await measure(context, `${ours.base}/main`, signedIn, { text: DASHBOARD_TEXT, routeChunk: 'main' })
await cleanup()
await sandbox.close()
ours.server.close()
bare.server.close()

// ---- the real program in WebKitGTK against a bare WebKitGTK window ----------------------------

// Starts a process in a group of its own and waits for its line "BENCH <tag> <epoch ms>";
// answers milliseconds from the start of the process. `settled`, when given, is polled after that
// line, and the process is ended once it answers true (or 10 s later).
function firstRender(argv, env, tag, settled) {
  return new Promise((resolve, reject) => {
    const started = performance.timeOrigin + performance.now()
    const child = spawn(argv[0], argv.slice(1), { env, detached: true, stdio: ['ignore', 'pipe', 'ignore'] })
    let text = ''
    let rendered
    const end = (f) => {
      clearTimeout(timer)
      try {
        process.kill(-child.pid, 'SIGKILL')
      } catch {}
      child.once('close', f)
    }
    const timer = setTimeout(() => end(() => reject(new Error(`${argv[0]}: no first render within 60 s; it wrote: ${text.slice(-2000)}`))), 60_000)
    const settle = (ms, left) => {
      if (settled() || left <= 0) return end(() => resolve(ms))
      setTimeout(() => settle(ms, left - 100), 100)
    }
    child.stdout.on('data', (d) => {
      text += d
      const m = rendered === undefined && text.match(new RegExp(`BENCH ${tag} ([0-9.]+)`))
      if (!m) return
      rendered = Number(m[1]) - started
      // The render came: from here only the settling wait bounds the run.
      clearTimeout(timer)
      if (settled) settle(rendered, 10_000)
      else end(() => resolve(rendered))
    })
  })
}

const tmp = path.join(work, 'real')
fs.mkdirSync(tmp)
const barePeer = path.join(tmp, 'bare_window')
const webkit = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim().split(/\s+/)
execFileSync('cc', ['-O2', '-o', barePeer, path.join(root, 'bench/startup/bare_window.c'), ...webkit])
// A copy of the program, so that an update offered by a sandbox on this machine can never replace the build.
fs.mkdirSync(path.join(tmp, 'bin'))
const program = path.join(tmp, 'bin/velmora')
fs.copyFileSync(path.join(root, 'build/bin/velmora'), program)
fs.chmodSync(program, 0o755)
// A session bus of the run's own, ended with the run: a bus that the desktop libraries start for
// themselves when none is given (and the accessibility bus after it) outlives the programs. One
// for all rounds, as a desktop has: the first program on a new bus starts its accessibility bus,
// and the one after it pays for that bus in other ways, so a bus per round would favour one side.
// What the bus starts gets a home and runtime folder of the run's own.
async function sessionBus(folder) {
  fs.mkdirSync(folder, { mode: 0o700 })
  const env = { ...process.env, HOME: folder, XDG_RUNTIME_DIR: folder }
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address'], { env, stdio: ['ignore', 'pipe', 'inherit'] })
  let out = ''
  for await (const chunk of daemon.stdout) {
    out += chunk
    if (out.includes('\n')) break
  }
  return { daemon, address: out.trim() }
}

const epoch = '() => performance.timeOrigin + performance.now()'
const programScript = path.join(tmp, 'program.js')
fs.writeFileSync(programScript, `if (window.__velmora && window.__velmora.label === 'main')
  ${renderObserver(MAIN_TEXTS, `() => window.__velmora.invoke('plugin:log|log', { level: 'info', message: 'BENCH rendered ' + (${epoch})(), location: 'bench' })`)}`)
const bareScript = path.join(tmp, 'bare.js')
fs.writeFileSync(bareScript, renderObserver(TEXT, `() => webkit.messageHandlers.bench.postMessage('rendered ' + (${epoch})())`))
const real = { ours: [], bare: [] }
const bus = await sessionBus(path.join(tmp, 'bus'))
// One GStreamer plug-in registry and one Mesa shader cache for all rounds, made by the warm-up
// round: on a user's machine both are there already. A fresh home each round would otherwise
// make the program's camera check scan every plug-in (a helper process beside the start-up) and
// every web process compile its shaders anew.
const registry = path.join(tmp, 'gstreamer-registry.bin')
const shaders = path.join(tmp, 'mesa-shader-cache')
try {
  for (let i = 0; i < REAL_WARMUP + REAL_RUNS; i++) {
    const home = path.join(tmp, `home${i}`)
    fs.mkdirSync(path.join(home, 'run'), { recursive: true, mode: 0o700 })
    const env = {
      ...process.env, HOME: home, XDG_RUNTIME_DIR: path.join(home, 'run'), XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache'), VELMORA_TEST_SCRIPT: programScript, NO_AT_BRIDGE: '1',
      DBUS_SESSION_BUS_ADDRESS: bus.address, GST_REGISTRY: registry, MESA_SHADER_CACHE_DIR: shaders,
    }
    const runs = {
      // The warm-up start stays until the camera check's media set-up has written the registry.
      ours: () => firstRender([program], env, 'rendered', i < REAL_WARMUP ? () => fs.existsSync(registry) : undefined),
      // The main window's size.
      bare: () => firstRender([barePeer, bareDist, 'app://localhost/', 'main', '1024', '768', bareScript], env, 'rendered'),
    }
    for (const name of i % 2 ? ['bare', 'ours'] : ['ours', 'bare']) {
      const ms = await runs[name]()
      if (i >= REAL_WARMUP) real[name].push(ms)
    }
    fs.rmSync(home, { recursive: true, force: true })
  }
} finally {
  bus.daemon.kill()
}
const ro = median(real.ours)
const rb = median(real.bare)
const o = median(samples.ours)
const b = median(samples.bare)
const kb = (n) => `${(n / 1024).toFixed(1)} KB`
const range = (xs) => `${Math.min(...xs).toFixed(1)}–${Math.max(...xs).toFixed(1)}`
console.log(`first-page JavaScript, gzip: velmora ${kb(last.ours.script)}, bare page ${kb(last.bare.script)} (goal: velmora under 150 KB)`)
console.log(`dashboard's first-page JavaScript (signed in), gzip: velmora ${kb(dashboard.script)} (goal: under 150 KB)`)
console.log(`first-page HTML, CSS and fonts (not part of the goal), gzip: velmora ${kb(last.ours.other)}, bare page ${kb(last.bare.other)}`)
console.log(`time to first render, median of ${RUNS} after ${WARMUP} warm-up loads: velmora ${o.toFixed(1)} ms (${range(samples.ours)}), bare page ${b.toFixed(1)} ms (${range(samples.bare)})`)
console.log(`size ratio velmora/bare: ${(last.ours.script / last.bare.script).toFixed(2)}`)
console.log(`real program in WebKitGTK, process start to the main window's first page rendered, median of ${REAL_RUNS} after ${REAL_WARMUP} warm-up: velmora ${ro.toFixed(0)} ms (${range(real.ours)}), bare window with the bare page ${rb.toFixed(0)} ms (${range(real.bare)})`)
console.log(`render-time ratio velmora/bare: ${(o / b).toFixed(2)} (goal: at most 1.5)`)
console.log(`real-program start-to-render ratio velmora/bare window: ${(ro / rb).toFixed(2)}`)
