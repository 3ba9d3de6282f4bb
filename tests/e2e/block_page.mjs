#!/usr/bin/env node
// The block page as a user sees it: served as the PAC server serves it (status 200, "text/html"
// without a charset, so the page's own declaration must decide), rendered in Debian's Chromium
// with every outside request refused, its texts read from the rendered page, its two buttons
// clicked. The screenshots are kept for a look.
//   node block_page.mjs WRITE_BLOCK_PAGE SCREENSHOT_DIR
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import http from 'node:http'
import os from 'node:os'
import path from 'node:path'
import { launch } from './harness.mjs'

const [writer, shotsArg] = process.argv.slice(2)
assert.ok(writer && shotsArg, 'usage: block_page.mjs WRITE_BLOCK_PAGE SCREENSHOT_DIR')
const shots = path.resolve(shotsArg)
fs.mkdirSync(shots, { recursive: true })
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-block-page-'))
const file = path.join(tmp, 'blocked.html')
execFileSync(writer, [file])
const bytes = fs.readFileSync(file)

const server = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html', 'Content-Length': bytes.length, Connection: 'close' })
  res.end(bytes)
})
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
const base = `http://127.0.0.1:${server.address().port}`

// What the user reads, in the order of the page (white space as rendered, one blank per run).
const TEXTS = [
  'Velmora · Session active',
  'ACCESS BLOCKED', // its label is set in capitals
  'This site is off-limits',
  'while you focus.',
  'Velmora has temporarily restricted this page to keep you in the zone. The block lifts automatically when your session ends.',
  'This site is on your Distracting Sites list. It was blocked at the start of your session to protect your focus time.',
  'The block is temporary — access returns automatically when the session timer completes.',
  'To unblock immediately, exit Velmora or remove this site from your block list in settings.',
  'Session active',
  'Blocked by rule',
  'Local — no data sent',
  'Wait for session',
  'Exit & restore',
  "Privacy: Velmora doesn't send your browsing data anywhere. All blocking rules run locally on your device.",
  'Blocking rules applied locally · No data shared with third parties',
]
const BUTTONS = [
  ['Wait for session', 'Access will restore automatically when your session ends.', 'wait'],
  ['Exit & restore', 'Quit the Velmora app to restore access immediately.', 'exit'],
]

let passed = 0
let failed = 0
async function test(name, fn) {
  try {
    await fn()
    passed++
    console.log(`ok - ${name}`)
  } catch (e) {
    failed++
    console.log(`not ok - ${name}\n  ${e.stack ?? e}`)
  }
}

const { context, cleanup } = await launch()
try {
  // The page's web fonts are the only thing it loads from outside: refused here, so the system's
  // fonts stand in, as they do for a user who is offline.
  const outside = []
  await context.route('**/*', (route) => {
    const url = route.request().url()
    if (url.startsWith(base)) return route.continue()
    outside.push(url)
    return route.abort()
  })
  const page = await context.newPage()
  await page.setViewportSize({ width: 1280, height: 900 })
  const errors = []
  page.on('pageerror', (e) => errors.push(e.message))
  page.on('console', (m) => m.type() === 'error' && !m.text().startsWith('Failed to load resource') && errors.push(m.text()))
  await page.goto(`${base}/blocked`, { waitUntil: 'load' })
  // Let the entrance animations end before anything is read or pictured (the endless pulse and
  // drift excepted); on a loaded machine they begin late, with the first frame.
  await page.evaluate(async () => {
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
    const finite = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
    await Promise.all(finite.map((a) => a.finished))
  })

  await test('the page is read as UTF-8 and titled', async () => {
    assert.equal(await page.title(), 'Site blocked — Velmora')
    assert.equal(await page.evaluate(() => document.characterSet), 'UTF-8')
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en')
  })

  await test('every text is shown, in order, and no markup shows as text', async () => {
    const shown = (await page.locator('body').innerText()).replace(/\s+/g, ' ')
    let at = 0
    for (const text of TEXTS) {
      const found = shown.indexOf(text, at)
      assert.ok(found >= 0, `not shown after position ${at}: "${text}"\nshown: ${shown}`)
      at = found + text.length
    }
    for (const leak of ['<', '&amp;', 'function ', '--bg']) assert.ok(!shown.includes(leak), `"${leak}" shown as text`)
    for (const text of ['This site is off-limits', 'Wait for session', 'Exit & restore', 'Access blocked']) {
      assert.ok(await page.getByText(text, { exact: false }).first().isVisible(), `"${text}" is not visible`)
    }
  })

  await test('the heading, the alert and the two buttons are what assistive tools find', async () => {
    assert.equal((await page.getByRole('heading', { level: 1 }).innerText()).replace(/\s+/g, ' '), 'This site is off-limits while you focus.')
    assert.equal(await page.getByRole('alert').count(), 1)
    assert.deepEqual(await page.getByRole('group', { name: 'Actions' }).getByRole('button').allInnerTexts(), BUTTONS.map(([label]) => label))
  })

  // Full opacity is noted in the page as the toast's fade ends: the press's own timer takes the
  // toast away again sooner than a loaded machine may let a look from here come round.
  await page.evaluate(() => {
    const toast = document.getElementById('toast')
    toast.addEventListener('transitionend', (e) => {
      if (e.propertyName === 'opacity' && getComputedStyle(toast).opacity === '1') window.__opaque = document.getElementById('toast-msg').textContent
    })
  })

  await test('no toast is shown before a click', async () => {
    assert.equal(await page.locator('#toast-msg').innerText(), '')
    assert.equal(await page.locator('#toast').evaluate((e) => getComputedStyle(e).opacity), '0')
  })

  for (const [label, message, shot] of BUTTONS) {
    await test(`"${label}" shows its toast`, async () => {
      // Each press hides the toast 3.5 s after it, whatever was shown since: the toast of the
      // press before must have gone first, or its timer hides this one early.
      await page.waitForFunction(() => {
        const toast = document.getElementById('toast')
        return !toast.classList.contains('show') && getComputedStyle(toast).opacity === '0'
      }, null, { timeout: 30_000 })
      await page.evaluate(() => (window.__opaque = ''))
      await page.getByRole('button', { name: label }).click()
      const toast = page.getByRole('status')
      await toast.getByText(message, { exact: true }).waitFor({ state: 'visible', timeout: 5000 })
      await page.waitForFunction((m) => window.__opaque === m, message, { timeout: 5000 })
      await page.screenshot({ path: path.join(shots, `block-page-${shot}.png`), fullPage: true })
    })
  }

  await test('the toast goes away by itself', async () => {
    await page.waitForFunction(() => getComputedStyle(document.getElementById('toast')).opacity === '0', null, { timeout: 10_000 })
  })

  await test('the page runs without script errors and asks only for its fonts', async () => {
    assert.deepEqual(errors, [])
    for (const url of outside) assert.match(url, /^https:\/\/fonts\.(googleapis|gstatic)\.com\//)
  })
} finally {
  await cleanup()
  server.close()
  fs.rmSync(tmp, { recursive: true, force: true })
}
console.log(`${passed} passed, ${failed} failed`)
process.exit(failed === 0 ? 0 : 1)
