// Presence tracking on Chromium's fake camera: a video of a real portrait fills the attack slots
// near 100; a photograph without a face gives slots of 0 and one low-presence notice. These need
// tens of seconds of real time each, so they run as a suite of their own (scripts/suites/e2e-camera).
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { execFileSync } from 'node:child_process'
import { createRequire } from 'node:module'
import { root } from './harness.mjs'
import { NO_FACE, PORTRAIT, focusSupport } from './focus-support.mjs'

export default async function (env) {
  const { calls, waitFor, screenshot } = env
  const { test, call, freshSession, participation, openSession } = focusSupport(env)
  /** A browser whose camera shows the given video (Chromium's own test pattern without one). */
  async function cameraBrowser(video) {
    const require = createRequire(path.join(root, 'web/package.json'))
    const { chromium } = require('playwright-core')
    const args = ['--no-sandbox', '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', '--use-gl=swiftshader', '--enable-unsafe-swiftshader', '--autoplay-policy=no-user-gesture-required', '--disable-background-networking', '--no-first-run']
    if (video) args.push(`--use-file-for-fake-video-capture=${video}`)
    const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args })
    const ctx = await browser.newContext({ viewport: { width: 1024, height: 720 } })
    return { ctx, close: () => browser.close() }
  }

  /** A session opened straight in the attack phase (its task is already committed). */
  async function attackSession(name) {
    const s = await freshSession(name)
    await call(`/api/v1/sessions/${s.id}/tasks`, { method: 'POST', body: JSON.stringify({ id: [11] }) })
    return s
  }
  const recorded = async (pid) => ((await participation(pid)).data.presence_data ?? []).filter((v) => v !== null)

  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-face-'))
  const faceVideo = path.join(tmp, 'face.y4m')
  const emptyVideo = path.join(tmp, 'cat.y4m')
  for (const [picture, video] of [[PORTRAIT, faceVideo], [NO_FACE, emptyVideo]])
    execFileSync('ffmpeg', ['-v', 'error', '-loop', '1', '-i', picture, '-t', '2', '-r', '10', '-vf', 'scale=640:480', '-pix_fmt', 'yuv420p', video])

  await test('a real face on the camera fills the attack slots near 100', async () => {
    const { id, pid } = await attackSession('Face Focus')
    const cam = await cameraBrowser(faceVideo)
    try {
      const page = await openSession(cam.ctx, id)
      await page.getByText('Attack Phase | Face Focus').waitFor()
      await waitFor(async () => (await recorded(pid)).length >= 4, 'four slots on the server', 240_000)
      const slots = await recorded(pid)
      assert.ok(slots.slice(-3).every((v) => v >= 90), `slots ${slots}`)
      await page.getByRole('button', { name: 'Presence Preview' }).click()
      await page.getByText('Presence detection is active.').waitFor({ timeout: 20_000 })
      await page.waitForTimeout(500)
      await screenshot(page, 'focus', 'camera-preview-face')
      const notes = (await calls(page, 'send_notification')).filter((n) => n.title === 'Low Presence Detected')
      assert.equal(notes.length, 0)
      await page.close()
    } finally {
      await cam.close()
    }
  })

  // Counts the pictures the page hands its detector.
  const COUNT_DETECTORS = `
    window.__detectors = { sent: 0 }
    let counted
    Object.defineProperty(window, 'FaceDetection', {
      configurable: true,
      get: () => counted,
      set: (Runtime) => {
        counted = class extends Runtime {
          send(...a) { window.__detectors.sent++; return super.send(...a) }
        }
      },
    })`

  await test('leaving the session closes the camera and leaves no detection running', async () => {
    const { id } = await attackSession('Left Behind')
    const cam = await cameraBrowser()
    try {
      const page = await openSession(cam.ctx, id, {}, COUNT_DETECTORS)
      await page.getByText('Attack Phase | Left Behind').waitFor()
      await waitFor(() => page.evaluate(() => window.__detectors.sent >= 3), 'the detector to look at frames', 120_000)
      await page.evaluate(() => {
        window.history.pushState({}, '', '/lobby')
        window.dispatchEvent(new PopStateEvent('popstate'))
      })
      await page.getByText('Attack Phase | Left Behind').waitFor({ state: 'detached' })
      const left = await page.evaluate(() => ({ ...window.__detectors }))
      await page.waitForTimeout(3000)
      assert.equal(await page.evaluate(() => window.__detectors.sent), left.sent, 'no picture is handed over after leaving')
      const live = await page.evaluate(() => [...document.querySelectorAll('video')].filter((v) => v.srcObject).length)
      assert.equal(live, 0, 'no video keeps the camera')
      await page.close()
    } finally {
      await cam.close()
    }
  })

  // A photograph without a face (Chromium's own moving test pattern is at times taken for one).
  await test('a camera without a face gives slots of 0 and one low-presence notice', async () => {
    const { id, pid } = await attackSession('Empty Chair')
    const cam = await cameraBrowser(emptyVideo)
    try {
      const page = await openSession(cam.ctx, id)
      await page.getByText('Attack Phase | Empty Chair').waitFor()
      const low = () => calls(page, 'send_notification').then((n) => n.filter((x) => x.title === 'Low Presence Detected'))
      await waitFor(async () => (await low()).length > 0, 'the low-presence notice', 240_000)
      await page.getByText("Low presence detected! Make sure you're visible to the camera.").waitFor()
      await screenshot(page, 'focus', 'low-presence')
      await page.waitForTimeout(12_000)
      assert.deepEqual(await low(), [{ title: 'Low Presence Detected', body: "Your presence score is consistently low. Please ensure you're visible to the camera." }])
      const slots = await recorded(pid)
      assert.ok(slots.length >= 5 && slots.every((v) => v === 0), `slots ${slots}`)
      await page.close()
    } finally {
      await cam.close()
    }
  })

}
