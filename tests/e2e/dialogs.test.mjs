// Dialogs by keyboard alone: focus goes into a dialog as it opens, Tab and Shift-Tab go round its
// own controls, nothing behind it takes focus, clicks or Enter, and focus comes back to what opened
// it. Also the open lists and pickers that sit over a page, and how dialogs, toasts and the date
// picker look in both themes.
import assert from 'node:assert/strict'
import { focusSupport } from './focus-support.mjs'
import { inDaytime, lobbyKit } from './lobby-support.mjs'
import { assertReadable, settled } from './looks-support.mjs'

const AREA = 'dialogs'

export default async function (env) {
  const { context, sandbox, open, control, screenshot } = env
  const { test, call, freshSession, openSession } = focusSupport(env)
  const { db, lobby } = lobbyKit({ sandbox, open, control })

  /** What has the focus: its text or label, and whether it lies inside the dialog in front. */
  const focus = (page) =>
    page.evaluate(() => {
      const el = document.activeElement
      const dialogs = document.querySelectorAll('[role=dialog], [role=alertdialog]')
      return {
        name: el?.tagName === 'SELECT' ? 'SELECT' : el?.getAttribute('aria-label') || el?.textContent?.trim() || el?.tagName,
        inside: !!dialogs.length && dialogs[dialogs.length - 1].contains(el),
      }
    })
  /** Presses `key` `times` times, noting where the focus is after each press. */
  async function press(page, key, times) {
    const seen = []
    for (let i = 0; i < times; i++) {
      await page.keyboard.press(key)
      seen.push(await focus(page))
    }
    return seen
  }
  const tasks = async () => (await call('/api/v1/tasks')).data.map((t) => t.context)

  for (const theme of ['light', 'dark']) {
    await test(`${theme} theme: a task's delete confirmation keeps the keyboard: Cancel first, Tab goes round its two buttons, Enter acts only there`, async () => {
      const doomed = `Drop me in ${theme}`
      await call('/api/v1/tasks', { method: 'POST', body: JSON.stringify({ context: doomed }) })
      const { id } = await freshSession(`Delete by keys ${theme}`)
      const page = await openSession(context, id, { theme })
      await page.getByText('Plan Phase').waitFor()
      const row = page.locator('.tl-row', { hasText: doomed })
      const menu = row.getByRole('button', { name: 'Task menu' })
      const dialog = page.getByRole('alertdialog', { name: 'Confirmation' })
      // Through the task's menu by keys: its button, then "Edit Task", "Delete Task".
      const openConfirmation = async () => {
        await menu.focus()
        await page.keyboard.press('Enter')
        await row.getByRole('button', { name: 'Delete Task' }).waitFor()
        assert.deepEqual(await press(page, 'Tab', 2), [{ name: 'Edit Task', inside: false }, { name: 'Delete Task', inside: false }])
        await page.keyboard.press('Enter')
        await dialog.waitFor()
        await page.waitForFunction(() => document.activeElement?.textContent?.trim() === 'Cancel')
      }

      await openConfirmation()
      assert.deepEqual(await focus(page), { name: 'Cancel', inside: true })
      await settled(page)
      await assertReadable(page, 'delete confirmation')
      await screenshot(page, AREA, `delete-confirmation-${theme}`)
      // Round and round its two buttons, never onto the task boxes behind the backdrop.
      const cancel = { name: 'Cancel', inside: true }
      const confirm = { name: 'Confirm', inside: true }
      assert.deepEqual(await press(page, 'Tab', 5), [confirm, cancel, confirm, cancel, confirm])
      assert.deepEqual(await press(page, 'Shift+Tab', 3), [cancel, confirm, cancel])
      // Enter on Cancel cancels; focus comes back to the menu button that led there.
      await page.keyboard.press('Enter')
      await dialog.waitFor({ state: 'detached' })
      await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Task menu')
      assert.ok(await menu.evaluate((b) => b === document.activeElement), `the task menu of "${doomed}" has the focus again`)
      // Escape cancels as well.
      await openConfirmation()
      await page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'detached' })
      await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Task menu')
      // A press on a task's box behind the dialog ticks nothing: it only takes the dialog away.
      await openConfirmation()
      const box = page.locator('.tl-row', { hasText: 'Write the weekly report' }).getByRole('checkbox', { includeHidden: true })
      const at = await box.boundingBox()
      await page.mouse.click(at.x + at.width / 2, at.y + at.height / 2)
      await dialog.waitFor({ state: 'detached' })
      assert.equal(await box.isChecked(), false)
      await page.getByText('Task 0 / ').waitFor()
      assert.ok((await tasks()).includes(doomed), 'nothing was deleted')
      // Tab once and Enter: Confirm deletes the task the menu was opened on.
      await openConfirmation()
      await page.keyboard.press('Tab')
      await page.keyboard.press('Enter')
      await dialog.waitFor({ state: 'detached' })
      await row.waitFor({ state: 'detached' })
      await page.getByText('Task has been deleted.').waitFor()
      await settled(page)
      await screenshot(page, AREA, `toast-${theme}`)
      assert.deepEqual(await toastColours(page), theme === 'dark' ? 'dark' : 'light')
      assert.equal((await tasks()).includes(doomed), false)
      await page.close()
    })
  }

  await test('the plan tour keeps the keyboard on its card; Escape leaves it open, Skip ends it and the focus goes back to "Show tutorial"', async () => {
    const { id } = await freshSession('Tour by keys')
    const page = await openSession(context, id)
    const tutorial = page.getByRole('button', { name: 'Show tutorial' })
    await tutorial.focus()
    await page.keyboard.press('Enter')
    const card = page.getByRole('dialog', { name: 'Target Focus' })
    await card.waitFor()
    await page.waitForFunction(() => document.activeElement?.textContent?.trim() === 'Skip')
    // "Back" is off on the first step: Tab goes between "Skip" and "Next".
    assert.deepEqual(await press(page, 'Tab', 3), [{ name: 'Next', inside: true }, { name: 'Skip', inside: true }, { name: 'Next', inside: true }])
    await page.keyboard.press('Enter')
    await page.getByRole('dialog', { name: 'Add task' }).waitFor()
    assert.deepEqual(await focus(page), { name: 'Next', inside: true })
    await page.keyboard.press('Escape')
    await page.mouse.click(5, 400)
    assert.equal(await page.getByRole('dialog', { name: 'Add task' }).isVisible(), true)
    assert.deepEqual(await press(page, 'Shift+Tab', 2), [{ name: 'Back', inside: true }, { name: 'Skip', inside: true }])
    await page.keyboard.press('Enter')
    await page.getByRole('dialog', { name: 'Add task' }).waitFor({ state: 'detached' })
    await page.waitForFunction(() => document.activeElement?.textContent?.trim() === 'Show tutorial')
    await page.close()
  })

  await test('the join dialog keeps the keyboard: its first control has the focus, Tab goes round past the last, the list behind stays still', async () => {
    // More sessions than the window holds, so that a wandering focus would scroll the list.
    const base = structuredClone(db.sessions.find((x) => x.id === 6))
    const ids = Array.from({ length: 6 }, (_, i) => 60 + i)
    for (const [i, id] of ids.entries()) db.sessions.push({ ...base, id, name: `Keyed Focus ${i + 1}`, start: base.start + (i + 1) * 3_600_000, owner_id: 7001, booked_ids: [] })
    try {
      const page = await lobby({ viewport: { width: 1024, height: 700 } })
      const join = page.locator('.session-card', { hasText: 'Drop-in Deep Work' }).getByRole('button', { name: 'Join Session' })
      await join.waitFor()
      await page.getByText('Keyed Focus 6').waitFor()
      const scrolled = () => page.evaluate(() => document.querySelector('[data-scroll]').scrollTop)
      const before = await scrolled()
      await join.focus()
      await page.keyboard.press('Enter')
      const dialog = page.getByRole('dialog', { name: 'Drop-in Deep Work' })
      await dialog.getByText('Session Details').waitFor()
      // The first control: the duration of this drop-in session.
      await page.waitForFunction(() => document.activeElement?.tagName === 'SELECT')
      // Tab until the focus comes round to the duration again, and once more.
      const round = await press(page, 'Tab', 20)
      assert.ok(round.every((f) => f.inside), `every Tab stays in the dialog: ${JSON.stringify(round)}`)
      const back = round.findIndex((f) => f.name === 'SELECT')
      assert.ok(back >= 4, `the focus came round to the duration after ${back + 1} presses: ${JSON.stringify(round)}`)
      assert.deepEqual(round.slice(back - 2, back + 2).map((f) => f.name), ['Close', 'Get Started', 'SELECT', round[0].name])
      // Shift-Tab from the first control goes round to the last ones.
      for (let i = 0; i < 20 && (await focus(page)).name !== 'SELECT'; i++) await page.keyboard.press('Tab')
      assert.deepEqual(await press(page, 'Shift+Tab', 2), [{ name: 'Get Started', inside: true }, { name: 'Close', inside: true }])
      assert.equal(await scrolled(), before, 'the list behind did not move')
      // Enter on "Close" closes, and the card's button has the focus again.
      await page.keyboard.press('Enter')
      await dialog.waitFor({ state: 'detached' })
      await page.waitForFunction(() => document.activeElement?.textContent?.trim() === 'Join Session')
      assert.ok(await join.evaluate((b) => b === document.activeElement), 'the card that opened the dialog has the focus again')
      await page.close()
    } finally {
      db.sessions = db.sessions.filter((x) => !ids.includes(x.id))
    }
  })

  for (const theme of ['light', 'dark']) {
    await test(`${theme} theme: the details panel keeps the keyboard too; its backdrop closes it, the title bar above it does not`, async () => {
      const page = await lobby({ store: { theme } })
      const details = page.locator('.session-card', { hasText: 'Morning Focus' }).getByRole('button', { name: 'Session details' })
      await details.focus()
      await page.keyboard.press('Enter')
      const panel = page.getByRole('dialog', { name: 'Session Details' })
      await panel.getByRole('button', { name: 'Edit Session' }).waitFor()
      await page.waitForFunction(() => document.activeElement?.textContent?.trim() === 'Delete')
      await settled(page)
      await assertReadable(page, 'details panel')
      await screenshot(page, AREA, `details-panel-${theme}`)
      const inside = { inside: true }
      assert.deepEqual((await press(page, 'Tab', 3)).map((f) => f.name), ['Edit Session', 'Close', 'Delete'])
      assert.deepEqual((await press(page, 'Shift+Tab', 2)).map((f) => ({ inside: f.inside })), [inside, inside])
      await page.keyboard.press('Escape')
      await panel.waitFor({ state: 'detached' })
      await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Session details')
      assert.ok(await details.evaluate((b) => b === document.activeElement), 'the card that opened the panel has the focus again')
      // The title bar stays in use over the panel; a press on the backdrop closes it.
      await details.click()
      await panel.waitFor()
      await page.getByRole('button', { name: 'FAQ', includeHidden: true }).click()
      const faq = page.getByRole('dialog', { name: 'Frequently Asked Questions' })
      await faq.waitFor()
      await page.keyboard.press('Escape')
      await faq.waitFor({ state: 'detached' })
      assert.equal(await panel.isVisible(), true)
      await page.mouse.click(100, 400)
      await panel.waitFor({ state: 'detached' })
      await page.close()
    })
  }

  await test('a dialog over another keeps the keyboard in front: the quick-start settings over the settings, Escape one at a time', async () => {
    const page = await lobby()
    await page.getByRole('button', { name: 'Settings', exact: true }).focus()
    await page.keyboard.press('Enter')
    const settings = page.getByRole('dialog', { name: 'Settings', exact: true })
    await settings.getByRole('heading', { name: 'General' }).waitFor()
    assert.deepEqual(await focus(page), { name: 'General', inside: true })
    await settings.getByRole('button', { name: 'Quick Start Settings' }).focus()
    await page.keyboard.press('Enter')
    const quickStart = page.getByRole('dialog', { name: 'Quick Start Settings' })
    await quickStart.getByText('Step 1 of 2').waitFor()
    const round = await press(page, 'Tab', 12)
    assert.ok(round.every((f) => f.inside), `every Tab stays in the quick-start settings: ${JSON.stringify(round)}`)
    await page.keyboard.press('Escape')
    await quickStart.waitFor({ state: 'detached' })
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Quick Start Settings')
    await page.keyboard.press('Escape')
    await settings.waitFor({ state: 'detached' })
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Settings')
    await page.close()
  })

  await test('Escape closes the wizard\'s blocker dialog, which has no corner button, and it opens again at its choice', () =>
    inDaytime(db, async () => {
      const page = await lobby()
      await page.getByRole('button', { name: 'Create Session' }).click()
      await page.getByPlaceholder('e.g Deep Focus Session').fill('Escaped Focus')
      await page.locator('.dp-field').click()
      await page.locator('.dp-day.today').click()
      await page.locator('.ws-footer').getByRole('button', { name: 'Continue' }).click()
      const edit = page.getByRole('button', { name: 'Edit website blocker' })
      await edit.click()
      const blocker = page.getByRole('dialog', { name: 'Website Blocker' })
      await blocker.getByLabel('Custom').check()
      await blocker.locator('.bl-custom button').click()
      const editor = page.getByRole('dialog', { name: 'Manage Blacklist' })
      await editor.waitFor()
      await page.keyboard.press('Escape')
      await editor.waitFor({ state: 'detached' })
      await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Edit website blocker')
      await page.keyboard.press('Enter')
      await blocker.getByText('Select a preset category or create you own blocklist.').waitFor()
      await page.close()
    }))

  await test('the calendar\'s choice of days closes on Escape, on a press elsewhere, and with the page', async () => {
    const page = await lobby()
    await page.getByRole('button', { name: 'Calendar', exact: true }).click()
    await page.locator('.cal-chip').first().waitFor()
    const toggle = page.locator('.cal-span').getByRole('button', { name: 'Toggle options', exact: true })
    const list = page.getByRole('listbox')
    await toggle.click()
    await list.waitFor()
    await page.keyboard.press('Escape')
    await list.waitFor({ state: 'detached' })
    await toggle.click()
    await list.waitFor()
    await page.locator('.cal-title').click()
    await list.waitFor({ state: 'detached' })
    await toggle.click()
    await list.waitFor()
    await page.getByRole('button', { name: 'Back' }).click()
    await page.waitForURL(/\/main$/)
    assert.equal(await list.count(), 0)
    await page.close()
  })

  for (const theme of ['light', 'dark']) {
    await test(`${theme} theme: the date picker shows the days before today faded, as it does the other months' days`, () =>
      inDaytime(db, async () => {
        const page = await lobby({ store: { theme } })
        await page.getByRole('button', { name: 'Create Session' }).click()
        await page.locator('.dp-field').click()
        await page.locator('.dp-day.today').waitFor()
        const colours = await page.evaluate(() => {
          const colour = (el) => getComputedStyle(el).color
          const days = [...document.querySelectorAll('.dp-day')]
          return {
            open: colour(days.find((d) => !d.disabled)),
            past: days.filter((d) => d.disabled).map(colour),
            surface: getComputedStyle(document.querySelector('.dp-panel')).backgroundColor,
          }
        })
        assert.ok(colours.past.length > 0)
        for (const past of colours.past) {
          assert.notEqual(past, colours.open)
          // Faded: less than half as far from the panel's own colour as a day that can be picked.
          assert.ok(distance(past, colours.surface) < distance(colours.open, colours.surface) / 2, `${past} fades into ${colours.surface}; ${colours.open} stands out`)
        }
        await settled(page)
        await screenshot(page, AREA, `date-picker-${theme}`)
        await page.close()
      }))
  }
}

/** "rgb(r, g, b)" texts as numbers. */
const rgb = (text) => text.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number)
const distance = (a, b) => Math.hypot(...rgb(a).map((v, i) => v - rgb(b)[i]))

/** "dark" or "light": how the toast on screen is drawn, by its background's brightness. */
async function toastColours(page) {
  const background = await page.locator('[data-sonner-toast]').first().evaluate((t) => getComputedStyle(t).backgroundColor)
  const [r, g, b] = rgb(background)
  return 0.2126 * r + 0.7152 * g + 0.0722 * b < 128 ? 'dark' : 'light'
}
