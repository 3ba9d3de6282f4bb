// The lobby on the user's second day: one clock for a session's times whatever the computer's
// zone, a booking that settles whatever the desktop does with the calendar page, sessions that
// start by the clock, the page's first scroll, a short session's own duration in the join
// dialog, and the date picker's arrows; with pictures of the pages in both themes.
import assert from 'node:assert/strict'
import { lobbyKit } from './lobby-support.mjs'

export default async function ({ test, api, sandbox, open, waitFor, screenshot, control }) {
  const { db, lobby, listQueries } = lobbyKit({ sandbox, open, control })

  /** How far down the lobby is scrolled. */
  const scrolled = (page) => page.evaluate(() => document.querySelector('[data-scroll]').scrollTop)

  for (const theme of ['light', 'dark']) {
    await test(`${theme} theme: the lobby opens at its top, its heading in sight and the running sessions below it`, async () => {
      // More of the user's sessions than the window holds, so that the page can scroll.
      const base = structuredClone(db.sessions.find((x) => x.id === 6))
      const ids = Array.from({ length: 5 }, (_, i) => 80 + i)
      for (const [i, id] of ids.entries()) db.sessions.push({ ...base, id, name: `Later Focus ${i + 1}`, start: base.start + (i + 1) * 3_600_000, owner_id: 7001, booked_ids: [] })
      try {
        // The main window's size, where the header takes two rows.
        const page = await lobby({ store: { theme }, viewport: { width: 1024, height: 768 } })
        await page.locator('[data-live] .session-card').first().waitFor()
        await page.getByText('Later Focus 5').waitFor()
        assert.ok(await page.evaluate(() => { const v = document.querySelector('[data-scroll]'); return v.scrollHeight > v.clientHeight + 200 }), 'the page can scroll')
        // The list scrolls, if at all, once its cards stand.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
        assert.equal(await scrolled(page), 0)
        const heading = await page.getByRole('heading', { name: 'My Sessions' }).boundingBox()
        assert.ok(heading.y >= 35, `the heading stands below the title bar, at ${heading.y}`)
        await screenshot(page, 'sessions', `lobby-${theme}`)
        await page.getByRole('button', { name: 'Calendar', exact: true }).click()
        await page.locator('.cal-chip').first().waitFor()
        await screenshot(page, 'sessions', `lobby-calendar-${theme}`)
        await page.close()
      } finally {
        db.sessions = db.sessions.filter((x) => !ids.includes(x.id))
      }
    })
  }

  await test('a running group out of sight is brought up to 100 px below the top', async () => {
    // Sessions of others that ended earlier today (the list shows none of an earlier day) stand above the running ones.
    const base = structuredClone(db.sessions.find((x) => x.id === 9))
    const midnight = new Date().setUTCHours(0, 0, 0, 0)
    const ids = Array.from({ length: 8 }, (_, i) => 70 + i)
    for (const [i, id] of ids.entries()) db.sessions.push({ ...base, id, name: `Ended ${id}`, start: midnight + i * 60_000, owner_id: 7005, booked_ids: [7002] })
    try {
      const page = await lobby()
      await page.getByRole('tab', { name: 'Explore Session' }).click()
      await page.locator('[data-live] .session-card').first().waitFor()
      await waitFor(async () => (await scrolled(page)) > 0, 'the list to scroll')
      const top = await page.evaluate(() => document.querySelector('[data-live] .sl-heading').getBoundingClientRect().top - document.querySelector('[data-scroll]').getBoundingClientRect().top)
      // Near 100 px: the cards above may still change their height a little as fonts and pictures come in.
      assert.ok(Math.abs(top - 100) <= 16, `the "Live now" heading stands ${top} px below the top`)
      await page.close()
    } finally {
      db.sessions = db.sessions.filter((x) => !ids.includes(x.id))
    }
  })

  await test('a waiting session turns "Live now" at its start time, with no new list request', async () => {
    const base = structuredClone(db.sessions.find((x) => x.id === 6))
    // The session starts a while after it is made: more than a loaded machine takes to show the
    // lobby. The card's first look is noted in the page as it comes.
    db.sessions.push({ ...base, id: 62, name: 'Starts Soon', start: Date.now() + 15_000, owner_id: 7001, booked_ids: [] })
    try {
      const page = await lobby({ extra: `
        new MutationObserver((_, observer) => {
          const card = [...document.querySelectorAll('.session-card')].find((c) => c.textContent.includes('Starts Soon'))
          if (!card) return
          observer.disconnect()
          window.__liveAtFirst = !!card.closest('[data-live]')
        }).observe(document, { childList: true, subtree: true })` })
      const queries = listQueries(page)
      const card = page.locator('.session-card', { hasText: 'Starts Soon' })
      await card.waitFor()
      assert.equal(await page.evaluate(() => window.__liveAtFirst), false)
      // The sandbox will not start it by itself now, nor announce it: only the page's clock can.
      db.sessions.find((x) => x.id === 62).start = Date.now() + 86_400_000
      await page.locator('[data-live] .session-card', { hasText: 'Starts Soon' }).waitFor()
      await card.getByText('Join Session').waitFor()
      assert.equal(queries.length, 0)
      await page.close()
    } finally {
      db.sessions = db.sessions.filter((x) => x.id !== 62)
    }
  })

  for (const theme of ['light', 'dark']) {
    await test(`${theme} theme: the join dialog of a 6-minute session the user takes part in shows its own duration`, async () => {
      // The README's short session: made through the product API, which starts it and joins the user.
      const others = db.participations.filter((p) => p.user_id === 7001 && !p.is_finished)
      for (const p of others) p.is_finished = true
      const made = await fetch(`${api}/api/v1/sessions`, {
        method: 'POST',
        headers: { Authorization: 'Bearer demo-access-token', 'Content-Type': 'application/json' },
        body: JSON.stringify({ name: 'Six Minutes', type: 'drop-in', duration: 6, status: 'ongoing', schedule: '2026-01-01', time: '9:00 AM' }),
      }).then((r) => r.json())
      try {
        const page = await lobby({ store: { theme } })
        await page.locator('.session-card', { hasText: 'Six Minutes' }).getByRole('button', { name: 'Continue' }).click()
        const duration = page.getByRole('dialog').locator('select')
        await duration.waitFor()
        assert.equal(await duration.inputValue(), '6')
        assert.equal(await duration.evaluate((e) => e.selectedOptions[0]?.textContent.trim()), '6 minutes')
        assert.equal(await duration.isDisabled(), true)
        await screenshot(page, 'sessions', `join-six-minutes-${theme}`)
        await page.close()
      } finally {
        for (const p of others) p.is_finished = false
        db.participations = db.participations.filter((p) => p.session_id !== made.data.id)
        db.sessions = db.sessions.filter((x) => x.id !== made.data.id)
      }
    })

    await test(`${theme} theme: the date picker's arrows stay where they are from month to month, also when it opens above its field`, async () => {
      const page = await lobby({ store: { theme } })
      await page.getByRole('button', { name: 'Create Session' }).click()
      const field = page.locator('[data-step="1"] .dp-field')
      const box = await field.boundingBox()
      // Less than 320 px below the field: the panel opens above it.
      await page.setViewportSize({ width: 1280, height: Math.round(box.y + box.height + 200) })
      await field.click()
      await page.locator('.dp-panel.above').waitFor()
      const next = page.getByRole('button', { name: 'Next month' })
      const where = (await next.boundingBox()).y
      const weeks = new Set()
      for (let i = 0; i < 12; i++) {
        weeks.add((await page.locator('.dp-day').count()) / 7)
        await next.click()
        assert.equal((await next.boundingBox()).y, where, `the arrow after ${i + 1} months`)
      }
      assert.ok(weeks.has(5) && weeks.has(6), `months of five and of six weeks were shown: ${[...weeks]}`)
      await screenshot(page, 'sessions', `date-picker-above-${theme}`)
      await page.close()
    })
  }


  for (const [how, opener, said] of [
    ['never answers', '() => new Promise(() => {})', null],
    ['refuses', "() => { throw 'no application opens this address' }", 'The calendar page could not be opened: no application opens this address'],
  ]) {
    await test(`"Book Now" settles when the desktop ${how} to open the calendar page, and the card shows the booking`, async () => {
      const session = db.sessions.find((x) => x.id === 6)
      const bookedBefore = [...session.booked_ids]
      try {
        const page = await lobby({ extra: `window.__fake.handlers['plugin:opener|open_url'] = ${opener};` })
        await page.getByRole('tab', { name: 'Explore Session' }).click()
        const card = page.locator('.session-card', { hasText: 'Design Review Block' })
        await card.getByText(`${bookedBefore.length} participants`).waitFor()
        await card.getByRole('button', { name: 'Book Now' }).click()
        await page.getByText('Booked Successful').waitFor()
        await card.getByRole('button', { name: 'Add to Calendar' }).waitFor()
        assert.equal(await card.getByRole('button', { name: 'Add to Calendar' }).isEnabled(), true)
        await card.getByText(`${bookedBefore.length + 1} participants`).waitFor()
        assert.ok(session.booked_ids.includes(7001))
        if (said) await page.getByText(said).waitFor()
        await page.close()
      } finally {
        session.booked_ids = bookedBefore
      }
    })
  }


  /** What the views show of the instant `ms` on the clock of `zone`. */
  function shownIn(ms, zone) {
    const p = Object.fromEntries(new Intl.DateTimeFormat('en-US', {
      timeZone: zone, weekday: 'long', year: 'numeric', month: 'short', day: '2-digit', hour: 'numeric', minute: '2-digit', hour12: true, timeZoneName: 'shortOffset',
    }).formatToParts(new Date(ms)).map((x) => [x.type, x.value]))
    const hh = p.hour.padStart(2, '0')
    const o = /GMT([+-])(\d+)(?::(\d+))?/.exec(p.timeZoneName)
    const day = new Intl.DateTimeFormat('en-CA', { timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit' }).format(new Date(ms))
    return {
      heading: `${p.month} ${p.day}, ${p.year} ${hh}:${p.minute} ${p.dayPeriod}`,
      time: `${p.hour}:${p.minute} ${p.dayPeriod}`,
      details: `${p.month} ${p.day}, ${hh}:${p.minute} ${p.dayPeriod}`,
      editDay: `${p.month} ${p.day}, ${p.year} ${o ? `${o[1]}${o[2].padStart(2, '0')}:${o[3] ?? '00'}` : '+00:00'}`,
      column: `${p.weekday}, ${p.month} ${Number(p.day)}`,
      slot: `${p.weekday}, ${p.month} ${Number(p.day)} • ${p.hour}:00 ${p.dayPeriod}`,
      hour: Number(new Intl.DateTimeFormat('en-US', { timeZone: zone, hour: 'numeric', hourCycle: 'h23' }).format(new Date(ms))),
      day,
      dayOfMonth: String(Number(p.day)),
    }
  }
  const wholeDays = (from, to) => Math.round((Date.parse(to) - Date.parse(from)) / 86_400_000)

  for (const [computer, profile] of [['America/New_York', 'UTC'], ['UTC', 'America/New_York']]) {
    await test(`one clock: with the computer in ${computer} and the profile in ${profile}, every view shows the profile's time`, async () => {
      // A session of the user's about 30 hours ahead: on another day and hour in each zone.
      const start = Math.round((Date.now() + 30 * 3_600_000) / 600_000) * 600_000
      const base = structuredClone(db.sessions.find((x) => x.id === 6))
      db.sessions.push({ ...base, id: 61, name: 'Clock Check', start, owner_id: 7001, booked_ids: [], is_recurring: 0, recurrence: null })
      db.productUser.timezone = profile
      const want = shownIn(start, profile)
      try {
        const page = await lobby({ timezone: computer })
        assert.equal(await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone), computer)
        // The list: the group's heading and the card.
        const card = page.locator('.session-card', { hasText: 'Clock Check' })
        await card.waitFor()
        assert.equal((await card.locator('xpath=..').locator('.sl-heading').textContent()).trim(), want.heading)
        assert.equal((await card.locator('.sc-line > span').nth(1).textContent()).trim(), want.time)
        // The details and the edit form.
        await card.getByRole('button', { name: 'Session details' }).click()
        assert.equal(await page.locator('.session-details dt:text-is("Date & Time") + dd').textContent(), want.details)
        await page.getByRole('button', { name: 'Edit Session' }).click()
        const edit = page.locator('.se-pair')
        await edit.locator('.dp-field').waitFor()
        assert.equal((await edit.locator('.dp-field').textContent()).trim(), want.editDay)
        assert.equal((await edit.locator('.tp-field').textContent()).trim(), want.time)
        await page.close()

        // The calendar: the column of its day, the row of its hour, the chip, the slot panel and the dialog it opens.
        const cal = await lobby({ timezone: computer })
        await cal.getByRole('button', { name: 'Calendar', exact: true }).click()
        const index = wholeDays(shownIn(Date.now(), profile).day, want.day)
        const cell = cal.locator(`[data-cell="${index}:${want.hour}"]`)
        await cell.locator('.cal-chip', { hasText: 'Clock Check' }).waitFor()
        assert.equal((await cell.locator('.cal-chip', { hasText: 'Clock Check' }).locator('.cal-chip-time').textContent()).trim(), want.time)
        assert.equal((await cal.locator('.cal-head span').nth(index + 1).textContent()).trim(), want.column)
        await cell.click()
        const overlay = cal.locator('.calendar-overlay')
        assert.equal((await overlay.locator('header strong').textContent()).trim(), want.slot)
        const entry = overlay.locator('.co-session', { hasText: 'Clock Check' })
        assert.equal((await entry.locator('.co-line span').textContent()).trim(), `${want.time} · ${base.duration}m`)
        await entry.click()
        await cal.getByRole('dialog').getByText(want.time, { exact: true }).waitFor()
        await cal.close()

        // A new session's defaults: now on the profile's clock, rounded up to ten minutes; today in its date picker.
        const wizard = await lobby({ timezone: computer })
        const rounded = (ms) => shownIn(Math.ceil(Math.floor(ms / 60_000) / 10) * 600_000, profile).time
        const before = rounded(Date.now())
        await wizard.getByRole('button', { name: 'Create Session' }).click()
        const defaultTime = (await wizard.locator('[data-step="1"] .tp-field').textContent()).trim()
        assert.ok([before, rounded(Date.now())].includes(defaultTime), `${defaultTime} is now on the profile's clock (${before})`)
        await wizard.locator('[data-step="1"] .dp-field').click()
        assert.equal((await wizard.locator('.dp-day.today').textContent()).trim(), shownIn(Date.now(), profile).dayOfMonth)
        await wizard.close()
      } finally {
        db.productUser.timezone = 'UTC'
        db.sessions.splice(db.sessions.findIndex((x) => x.id === 61), 1)
      }
    })
  }
}
