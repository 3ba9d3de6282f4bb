// Browser-test harness: serves web/dist like the shell does, builds the fake
// shell into a page script, starts the sandbox and drives Debian's Chromium.
import http from 'node:http'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { createRequire } from 'node:module'

const here = path.dirname(fileURLToPath(import.meta.url))
export const root = path.resolve(here, '../..')
const require = createRequire(path.join(root, 'web/package.json'))
const { chromium } = require('playwright-core')
const { build } = await import(require.resolve('vite'))

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.woff': 'font/woff', '.svg': 'image/svg+xml', '.json': 'application/json', '.wasm': 'application/wasm' }

/** Looks a path up as the shell does: P, P.html, P/index.html, then index.html. */
export function serveDist(dir) {
  const server = http.createServer((req, res) => {
    const p = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/\/$/, '').replace(/^\//, '') || 'index.html'
    const file = [p, `${p}.html`, `${p}/index.html`, 'index.html'].map((c) => path.join(dir, c)).find((f) => f.startsWith(dir) && fs.existsSync(f) && fs.statSync(f).isFile())
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' })
    fs.createReadStream(file).pipe(res)
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, base: `http://127.0.0.1:${server.address().port}` })))
}

/** The fake shell as one script that defines window.VelmoraFake. */
export async function buildFakeScript() {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-fake-'))
  try {
    await build({
      configFile: false,
      logLevel: 'silent',
      root: path.join(root, 'web'),
      build: { outDir: out, lib: { entry: path.join(root, 'web/src/platform/fake.ts'), name: 'VelmoraFake', formats: ['iife'], fileName: () => 'fake.js' } },
    })
    return fs.readFileSync(path.join(out, 'fake.js'), 'utf8')
  } finally {
    fs.rmSync(out, { recursive: true, force: true })
  }
}

/** Debian's Chromium with a fresh profile; `extraArgs` are added to its command line. */
export async function launch(extraArgs = []) {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-chromium-'))
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', ...extraArgs],
  })
  return { context, cleanup: async () => { await context.close(); fs.rmSync(userDataDir, { recursive: true, force: true }) } }
}

/**
 * Opens a page whose shell is the fake, configured by `options` and `extra` (page-side code adding
 * handlers); `options.timezone` sets the computer's time zone the page sees, `options.viewport`
 * the size it is laid out at from the start.
 */
export async function openPage(context, fakeScript, url, { timezone, viewport, ...options }, extra = '') {
  const page = await context.newPage()
  page.on('pageerror', (e) => console.error('page error:', e.message))
  if (viewport) await page.setViewportSize(viewport)
  if (timezone) await (await context.newCDPSession(page)).send('Emulation.setTimezoneOverride', { timezoneId: timezone })
  await page.addInitScript(`${fakeScript}
    window.__fake = VelmoraFake.createFakeShell(${JSON.stringify(options)});
    window.__velmora = window.__fake.bridge;
    ${extra}`)
  await page.goto(url)
  return page
}

/** Keeps a picture of the page as a test artifact: build/screenshots/<area>/<name>.png. */
/** Keeps a picture of the page once its transitions have ended (not the endless spinners and
 * pulses), so that a panel is not caught halfway in; a transition that never ends is given 5 s. */
export async function screenshot(page, area, name) {
  await page.evaluate(async () => {
    // A transition starts on the frame after its element came in.
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
    const ended = Promise.all(document.getAnimations()
      .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
      .map((a) => a.finished.catch(() => undefined)))
    await Promise.race([ended, new Promise((r) => setTimeout(r, 5000))])
  })
  const dir = path.join(root, 'build/screenshots', area)
  fs.mkdirSync(dir, { recursive: true })
  const file = path.join(dir, `${name}.png`)
  await page.screenshot({ path: file })
  return file
}

export async function waitFor(fn, what, timeoutMs = 10_000) {
  const end = Date.now() + timeoutMs
  for (;;) {
    const v = await fn()
    if (v) return v
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 50))
  }
}
