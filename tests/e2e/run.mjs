#!/usr/bin/env node
// Browser tests of the built pages with the fake shell and the sandbox. Runs every
// tests/e2e/*.test.mjs (or those whose names contain one of the arguments: run.mjs sessions), and
// files named in full (run.mjs focus.camera.mjs), which the default run leaves out.
// Each file exports a default function that receives its environment: a fresh sandbox of its own,
// the shared page server and browser, and the helpers below; it registers its cases with `test`.
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { root, serveDist, buildFakeScript, launch, openPage, waitFor, screenshot } from './harness.mjs'
import { createSandbox, PUSHER_KEY } from '../sandbox/server.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
// A file that hangs fails alone; the others still run. The limit is about twice the slowest file's
// time on two busy cores.
const FILE_LIMIT_MS = 600_000
const wanted = process.argv.slice(2)
const files = fs.readdirSync(here)
  .filter((f) => wanted.includes(f) || (f.endsWith('.test.mjs') && (!wanted.length || wanted.some((w) => f.includes(w)))))
  .sort()

const site = await serveDist(path.join(root, 'web/dist'))
const fake = await buildFakeScript()
const { context, cleanup } = await launch()

const results = []
async function test(name, fn) {
  try {
    await fn()
    results.push([name, true])
    console.log(`ok - ${name}`)
  } catch (e) {
    results.push([name, false])
    console.log(`not ok - ${name}\n  ${e.stack ?? e}`)
  }
}

/** The service settings the fake shell hands the pages, pointing at one sandbox. */
function servicesOf(api) {
  return {
    apiUrl: api, plavexApi: `${api}/plavex`, oauthUrl: `${api}/account`,
    oauthClientId: '9d2f6c1e-4b7a-4e0a-8c1d-3f5e7a9b2c4d', redirectUrl: 'http://localhost:4000/callback',
    pusherKey: PUSHER_KEY, pusherCluster: 'mt1', pusherHost: '127.0.0.1', pusherPort: Number(new URL(api).port), pusherTLS: false,
  }
}

for (const file of files) {
  console.log(`# ${file}`)
  const sandbox = createSandbox()
  const api = await sandbox.listen(0)
  const services = servicesOf(api)
  // A file cut short by its limit starts no further case: its sandbox and pages are gone, and the
  // case would fail for that alone, reported among the next file's.
  let cut = false
  const env = {
    test: (name, fn) => (cut ? Promise.resolve() : test(name, fn)),
    site, api, services, sandbox, context, fake, waitFor, screenshot,
    /** Opens a page of the built front-end at `pathname` with the fake shell; `extra` is page-side set-up code. */
    open: (pathname, options = {}, extra = '') => openPage(context, fake, `${site.base}${pathname}`, { label: 'main', services, ...options }, extra),
    /** The arguments of every call of a command the page made through the fake shell. */
    calls: (page, cmd) => page.evaluate((c) => window.__fake.callsOf(c).map((x) => x.args), cmd),
    /** Sends a realtime event through the sandbox, as its server would. */
    push: (channel, event, data) => sandbox.push(channel, event, data),
    /** Calls one of the sandbox's test controls (`/__test/…`): GET without a body, else POST. */
    control: (pathname, body) => fetch(`${api}${pathname}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Sandbox-Token': sandbox.token },
      body: body === undefined ? undefined : JSON.stringify(body),
    }),
  }
  let timer
  const pagesBefore = new Set(context.pages())
  try {
    const mod = await import(pathToFileURL(path.join(here, file)).href)
    const limit = new Promise((_, reject) => {
      timer = setTimeout(() => {
        cut = true
        reject(new Error(`${file} took longer than ${FILE_LIMIT_MS / 1000} s`))
      }, FILE_LIMIT_MS)
    })
    await Promise.race([mod.default(env), limit])
  } catch (e) {
    results.push([file, false])
    console.log(`not ok - ${file} did not finish\n  ${e.stack ?? e}`)
  }
  clearTimeout(timer)
  // Pages a file left open (a failed case, a file cut short) go with it.
  for (const page of context.pages()) if (!pagesBefore.has(page)) await page.close().catch(() => {})
  await sandbox.close()
}

await cleanup()
site.server.close()
const failed = results.filter(([, ok]) => !ok).length
console.log(`${results.length - failed} passed, ${failed} failed`)
process.exit(failed ? 1 : 0)
