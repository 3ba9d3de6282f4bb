// How a focus session's dialogs and overlays look in both themes, from the plan phase through the
// breathing exercise and the attack phase to the celebration, with the tours over them; the lobby's
// dialogs that lead into a session; and the session's layout faults once seen in pictures.
import assert from 'node:assert/strict'
import { focusSupport } from './focus-support.mjs'
import { assertMarked, assertReadable, settled } from './looks-support.mjs'

const AREA = 'looks'

export default async function (env) {
  const { test, open, sandbox, context, screenshot } = env
  const { freshSession, openSession } = focusSupport(env)
  const account = sandbox.db.accountUser
  const signedIn = () => ({
    store: { is_camera_allowed: true, corvanti_access_token: 'demo-access-token', user: account, organization: account.organizations[0], invite_reminder_type: 'no-remind', fresh: false },
  })
  const themed = (theme, options = {}) => ({ ...options, store: { ...options.store, theme } })
  /** Keeps the breathing exercise's intro on screen until the test lets it go: its sounds wait for that. */
  const HOLD_INTRO = `
    window.__intro = new Promise((r) => (window.__endIntro = r));
    window.__fake.handlers['plugin:path|resolve_directory'] = () => window.__intro.then(() => { throw 'no sounds here' });`

  for (const theme of ['light', 'dark']) {
    await test(`${theme} theme: every dialog and overlay of a session reads well, and the tours mark their targets`, async () => {
      /** Judges what is on screen and keeps a picture of it. */
      const look = async (page, where, least) => {
        await settled(page)
        await assertReadable(page, where, least)
        await screenshot(page, AREA, `session-${where.replace(/[^a-z0-9]+/gi, '-').toLowerCase()}-${theme}`)
      }
      // A first use: the attack phase's tour opens by itself.
      const { id } = await freshSession(`Looks ${theme}`)
      const page = await openSession(context, id, { theme, fresh: true }, HOLD_INTRO)
      await page.getByText('Write the weekly report').waitFor()
      await look(page, 'plan')

      await page.getByText('Show tutorial').click()
      for (const [i, title] of ['Target Focus', 'Add task', 'Task Lists', 'Start session'].entries()) {
        await page.getByRole('dialog', { name: title }).waitFor()
        await settled(page)
        await assertMarked(context, page, `plan tour "${title}"`)
        await look(page, `plan tour ${i + 1}`)
        await page.getByRole('dialog', { name: title }).getByRole('button', { name: i === 3 ? 'Done' : 'Next' }).click()
      }

      const row = page.locator('.tl-row', { hasText: 'Ship the beta' })
      await row.getByRole('button', { name: 'Task menu' }).click()
      await row.getByRole('button', { name: 'Delete Task' }).click()
      await page.getByText('Delete selected item, are you sure ?').waitFor()
      await look(page, 'plan delete')
      await page.getByRole('button', { name: 'Cancel' }).click()
      await page.getByRole('button', { name: 'External Tasks' }).click()
      await page.getByRole('dialog', { name: 'Add External Tasks' }).waitFor()
      await look(page, 'plan external tasks')
      await page.keyboard.press('Escape')
      await page.getByRole('dialog', { name: 'Add External Tasks' }).waitFor({ state: 'detached' })

      await page.locator('.tl-row', { hasText: 'Write the weekly report' }).getByRole('checkbox').click()
      await page.getByRole('button', { name: 'Start Breathing Exercise' }).click()
      await page.getByText('Get Ready!').waitFor()
      await look(page, 'breathing get ready')
      await page.evaluate(() => window.__endIntro())
      await page.getByText('Get Ready!').waitFor({ state: 'detached' })
      await look(page, 'breathing')
      await page.getByRole('button', { name: 'Skip Session' }).click()
      await page.getByText('Skip the breathing exercise and jump into the attack phase.').waitFor()
      await look(page, 'breathing skip')
      await page.getByRole('button', { name: 'Confirm' }).click()

      await page.getByText(`Attack Phase | Looks ${theme}`).waitFor()
      for (const [i, title] of ['Presence Overview', 'Task and Timer', 'Participants & Team Tasks', 'Mini view'].entries()) {
        const card = page.getByRole('dialog', { name: title })
        await card.waitFor()
        await settled(page)
        await assertMarked(context, page, `attack tour "${title}"`)
        await look(page, `attack tour ${i + 1}`)
        // Clicked as a user would: no toast (the camera's come as the phase starts) lies over the card.
        const next = card.getByRole('button', { name: i === 3 ? 'Finish' : 'Next' })
        const { x, y, width, height } = await next.boundingBox()
        assert.ok(await next.evaluate((b, [px, py]) => b.contains(document.elementFromPoint(px, py)), [x + width / 2, y + height / 2]),
          `attack tour "${title}": something lies over its button`)
        await next.click()
      }
      await page.getByRole('dialog', { name: 'Mini view' }).waitFor({ state: 'detached' })
      await look(page, 'attack')
      await page.getByRole('button', { name: 'Presence Preview' }).evaluate((b) => b.click())
      await page.getByText('Preview your camera to ensure accurate presence tracking.').waitFor()
      await look(page, 'camera preview')
      await page.close()

      const celebration = await open('/session/celebrate/9108', themed(theme, signedIn()))
      const bubble = celebration.locator('.bubble[role=button]')
      await bubble.waitFor()
      await look(celebration, 'celebration')
      await bubble.click()
      await celebration.locator('.bubble[aria-expanded=true]').waitFor()
      await look(celebration, 'celebration coach opened')
      await celebration.close()
    })

    await test(`${theme} theme: the lobby's join dialog and the calendar's choice of days read well`, async () => {
      const lobby = await open('/lobby', themed(theme, signedIn()))
      await lobby.getByRole('tab', { name: 'Explore Session' }).click()
      await lobby.locator('.session-card', { hasText: 'Drop-in Deep Work' }).getByRole('button', { name: 'Join Session' }).click()
      const dialog = lobby.getByRole('dialog')
      await dialog.getByText('Session Details').waitFor()
      await settled(lobby)
      await assertReadable(lobby, 'join dialog')
      await screenshot(lobby, AREA, `join-dialog-${theme}`)
      await dialog.getByRole('button', { name: 'Close' }).click()
      await dialog.waitFor({ state: 'detached' })

      // The choice of days opens as a list of the page, in the page's theme, not the system's.
      await lobby.getByRole('button', { name: 'Calendar', exact: true }).click()
      await lobby.locator('.cal-span').getByRole('button', { name: 'Toggle options', exact: true }).click()
      const five = lobby.getByRole('option', { name: 'Next 5 days' })
      await five.waitFor()
      await settled(lobby)
      await assertReadable(lobby, 'calendar days list')
      await screenshot(lobby, AREA, `calendar-days-${theme}`)
      await five.click()
      await lobby.locator('.cal-head span', { hasText: /\w/ }).nth(4).waitFor()
      await lobby.close()
    })
  }

  await test('layout: "Save Later" leaves the wizard\'s buttons where they were; the coach\'s bubble opens without moving or covering the page; confetti stays below the title bar', async () => {
    const lobby = await open('/lobby', signedIn())
    await lobby.getByText('Morning Focus').waitFor()
    await lobby.getByRole('button', { name: 'Create Session' }).click()
    await lobby.getByPlaceholder('e.g Deep Focus Session').fill('Later Focus')
    await lobby.locator('.dp-field').click()
    await lobby.locator('.dp-day.today').click()
    await lobby.locator('.ws-footer').getByRole('button', { name: 'Continue' }).click()
    const face = lobby.locator('.ws-split-face')
    await face.waitFor()
    const before = await face.boundingBox()
    await lobby.getByRole('button', { name: 'Choose action' }).click()
    await lobby.locator('.ws-menu').getByRole('button', { name: 'Save Later' }).click()
    await lobby.getByRole('button', { name: 'Save Later' }).waitFor()
    // Its label changes; the button stays under the pointer that chose "Save Later".
    const after = await face.boundingBox()
    const [x, y] = [before.x + before.width / 2, before.y + before.height / 2]
    assert.ok(after.y === before.y && x > after.x && x < after.x + after.width && y > after.y && y < after.y + after.height, `the button moved from ${JSON.stringify(before)} to ${JSON.stringify(after)}`)
    assert.equal(await lobby.getByText('Mute notifications').isVisible(), false, 'the start choices are not shown for "Save Later"')
    await screenshot(lobby, AREA, 'wizard-save-later')
    await lobby.close()

    // The program's main window: 1024 x 768, the page below the 35 px title bar.
    const page = await open('/session/celebrate/9108', signedIn())
    await page.setViewportSize({ width: 1024, height: 768 })
    const complete = page.getByRole('button', { name: 'Complete Session' })
    const heading = page.locator('.points')
    await complete.waitFor()
    await settled(page)
    /** Where a thing is, and whether it is the topmost thing at its middle. */
    const placeOf = (locator) => locator.evaluate((e) => {
      const r = e.getBoundingClientRect()
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
      return { y: Math.round(r.top), onTop: e === top || e.contains(top) }
    })
    const shut = [await placeOf(complete), await placeOf(heading)]
    assert.ok(shut.every((p) => p.onTop), `nothing lies over the button or the heading: ${JSON.stringify(shut)}`)
    await page.locator('.bubble[role=button]').click()
    await page.locator('.bubble[aria-expanded=true]').waitFor()
    await settled(page)
    assert.deepEqual([await placeOf(complete), await placeOf(heading)], shut, 'the opened bubble moves and covers nothing')
    await screenshot(page, AREA, 'celebration-coach-opened')

    const bar = await page.locator('.title-bar').boundingBox()
    const confetti = await page.locator('canvas.confetti').boundingBox()
    assert.ok(confetti.y >= bar.y + bar.height, `the confetti starts below the title bar: ${JSON.stringify(confetti)}`)
    assert.equal(Math.round(confetti.y + confetti.height), 768, 'and reaches the window\'s bottom')
    await page.close()
  })
}
