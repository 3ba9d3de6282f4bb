// The lobby, the session wizard and the lobby's dialogs against the sandbox.
import assert from 'node:assert/strict'

export default async function ({ test, api, sandbox, open, calls, waitFor, screenshot, push, control }) {
  const db = sandbox.db
  const signedIn = {
    is_camera_allowed: true,
    corvanti_access_token: 'demo-access-token',
    user: db.accountUser,
    organization: { id: db.org.id, name: db.org.name },
    // The invitation dialog would otherwise open over the page 5 s after sign-in.
    invite_reminder_type: 'no-action',
  }
  // What a session blocks in preset mode: the server's sites of the preset categories.
  const PRESETS = ['social-media', 'gaming', 'communication', 'crypto', 'news', 'e-commerce']
  const presetUrls = () => db.websites.filter((w) => PRESETS.includes(w.category)).map((w) => w.url)
  const lobby = async (options = {}) => {
    const page = await open('/lobby', { store: { ...signedIn, ...(options.store ?? {}) }, handlers: options.handlers }, options.extra ?? '')
    await page.setViewportSize({ width: 1280, height: 860 })
    await page.getByRole('heading', { name: 'My Sessions' }).waitFor()
    return page
  }
  const requests = async () => (await control('/__test/log').then((r) => r.json())).log
  /** The queries of the page's list requests from now on, in the order they were sent. */
  const listQueries = (page) => {
    const seen = []
    page.on('request', (r) => {
      const url = new URL(r.url())
      if (r.method() === 'GET' && url.pathname === '/api/v1/sessions') seen.push(url.searchParams)
    })
    return seen
  }
  /** The computer's local day, as the pages write it, `days` after today. */
  const localDay = (days = 0) => {
    const d = new Date()
    d.setDate(d.getDate() + days)
    return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
  }
  /** Waits for the page's next list reply, then for what it shows. */
  const nextList = (page) => page.waitForResponse((r) => r.request().method() === 'GET' && new URL(r.url()).pathname === '/api/v1/sessions')

  await test('the lobby lists the seeded sessions under their time headings with "Live now" first for running ones', async () => {
    const page = await lobby()
    await page.getByText('Live now').waitFor()
    await page.getByText('Morning Focus').waitFor()
    const headings = await page.locator('.sl-heading').allTextContents()
    assert.equal(headings[0], 'Live now')
    assert.ok(headings.length >= 2)
    await screenshot(page, 'sessions', 'lobby-my-sessions')
    await page.getByRole('tab', { name: 'Explore Session' }).click()
    await page.getByRole('heading', { name: 'Explore Sessions' }).waitFor()
    await page.getByText('Team Standup Focus').waitFor()
    await screenshot(page, 'sessions', 'lobby-explore')
    await page.close()
  })

  /** Picks the 15th of next month in the open date picker below `scope`. */
  async function pickNextMonth15(scope) {
    await scope.locator('.dp-field').first().click()
    await scope.page().getByRole('button', { name: 'Next month' }).click()
    await scope.page().locator('.dp-day:not(.outside)', { hasText: /^\s*15\s*$/ }).click()
  }
  async function fillStepOne(page, name) {
    await page.getByRole('button', { name: 'Create Session' }).click()
    await page.getByRole('heading', { name: 'Session Details' }).waitFor()
    await page.getByPlaceholder('e.g Deep Focus Session').fill(name)
    await pickNextMonth15(page.locator('[data-step="1"]'))
  }

  await test('"Next" without a name or schedule asks for them at their fields', async () => {
    const page = await lobby()
    await page.getByRole('button', { name: 'Create Session' }).click()
    // The count is read as the page shows it once the press has been handled, not at the press.
    const required = (n) => waitFor(async () => (await page.getByText('This field is required.').count()) === n, `${n} required-field messages`)
    await page.locator('.ws-footer').getByRole('button', { name: 'Continue' }).click()
    await required(2)
    await page.getByPlaceholder('e.g Deep Focus Session').fill('Named')
    await page.locator('.ws-footer').getByRole('button', { name: 'Continue' }).click()
    await required(1)
    assert.equal(await page.locator('[data-step="1"]').count(), 1)
    await page.close()
  })

  await test('"Save Later" lists the new session under its time heading, with the blocker data sent', async () => {
    const page = await lobby()
    await fillStepOne(page, 'Evening Review')
    const time = (await page.locator('.tp-field').first().textContent()).trim()
    await page.getByText('Set Recurrence').click()
    await page.getByRole('dialog', { name: 'Set Recurrence' }).waitFor()
    await page.getByLabel('Weekly').check()
    for (const code of ['M', 'W']) await page.locator(`.rf-days button[data-code="${code}"]`).click()
    await screenshot(page, 'sessions', 'wizard-recurrence')
    await page.getByRole('button', { name: 'Save', exact: true }).click()
    await page.getByText('weekly', { exact: false }).first().waitFor()
    await screenshot(page, 'sessions', 'wizard-step-one')
    await page.locator('.ws-footer').getByRole('button', { name: 'Continue' }).click()
    await page.getByRole('heading', { name: 'Personalize Focus & Invite Others' }).waitFor()
    await page.getByPlaceholder('Enter email address and enter').fill('ari@example.test')
    await page.getByPlaceholder('Enter email address and enter').press('Enter')
    await screenshot(page, 'sessions', 'wizard-step-two')
    await page.getByRole('button', { name: 'Edit website blocker' }).click()
    await page.getByRole('dialog', { name: 'Website Blocker' }).waitFor()
    await screenshot(page, 'sessions', 'wizard-blocker')
    await page.getByRole('button', { name: 'Discard' }).click()
    await page.getByRole('button', { name: 'Edit muted apps' }).click()
    await page.getByRole('dialog', { name: 'App Notification' }).waitFor()
    await screenshot(page, 'sessions', 'wizard-snooze')
    await page.getByRole('button', { name: 'Back', exact: true }).last().click()
    await page.getByRole('button', { name: 'Choose action' }).click()
    await page.getByRole('button', { name: 'Save Later' }).click()
    await page.getByRole('button', { name: 'Save Later' }).click()
    await page.getByText('Session has been created').waitFor()
    const created = db.sessions.find((x) => x.name === 'Evening Review')
    assert.ok(created, 'the sandbox stored the session')
    assert.equal(created.status, 'waiting')
    assert.deepEqual(created.recurrence.recurring_days, ['M', 'W'])
    assert.deepEqual(created.website_blocker, { mode: 'preset', category: PRESETS, urls: presetUrls() })
    assert.deepEqual(created.collaborator, ['ari@example.test'])
    const card = page.locator('.session-card', { hasText: 'Evening Review' })
    await card.waitFor()
    const heading = await card.locator('xpath=..').locator('.sl-heading').textContent()
    assert.match(heading, new RegExp(`, \\d{4} ${time.replace(/^(\d):/, '0$1:').replace(/ /, ' ')}$`))
    await page.close()
  })

  await test('"Start Now" opens the new session\'s page', async () => {
    const page = await lobby()
    await fillStepOne(page, 'Right Now Focus')
    await page.locator('.ws-footer').getByRole('button', { name: 'Continue' }).click()
    await page.getByRole('button', { name: 'Start Now' }).click()
    await page.waitForURL(/\/session\/\d+$/)
    const id = Number(new URL(page.url()).pathname.split('/').pop())
    const created = db.sessions.find((x) => x.id === id)
    assert.equal(created.name, 'Right Now Focus')
    assert.equal(created.status, 'ongoing')
    await page.close()
  })

  for (const [name, refusal, shown] of [
    ['a server time 95 s ahead shows only the clock-skew message', { message: 'The session start time has already passed.', serverOffsetMs: 95_000 },
      'Your system clock is 1m 35s behind of server time. Session timing may be affected. Please sync your system clock.'],
    ['a server time within 30 s shows the server\'s message', { message: 'Too many sessions.', serverOffsetMs: 0 }, 'Failed to create session : Too many sessions.'],
  ]) {
    await test(`a refused create with ${name}; the wizard keeps its step`, async () => {
      const page = await lobby()
      await control('/__test/sessions/refuse-next', { status: 422, ...refusal })
      await fillStepOne(page, 'Refused Focus')
      await page.locator('.ws-footer').getByRole('button', { name: 'Continue' }).click()
      await page.getByRole('button', { name: 'Start Now' }).click()
      await page.getByText(shown).waitFor()
      if (refusal.serverOffsetMs) assert.equal(await page.getByText('Failed to create session').count(), 0)
      assert.equal(await page.locator('[data-step="2"]').count(), 1)
      assert.equal(await page.getByRole('button', { name: 'Start Now' }).isEnabled(), true)
      await page.close()
    })
  }

  await test('a pushed session.started moves a card into "Live now" without a fetch', async () => {
    const page = await lobby()
    await page.getByText('Morning Focus').waitFor()
    await waitFor(async () => (await control('/__test/subscriptions').then((r) => r.json())).channels.includes('private-session'), 'the session channel')
    const before = (await requests()).filter((l) => l === 'GET /api/v1/sessions').length
    const started = await control('/__test/sessions/1/start', {})
    assert.equal(started.status, 200)
    const live = page.locator('[data-live]')
    await live.getByText('Morning Focus').waitFor()
    assert.equal((await requests()).filter((l) => l === 'GET /api/v1/sessions').length, before)
    await page.close()
  })

  await test('join a running session: the join carries the blocker data and the session page opens', async () => {
    const page = await lobby()
    await page.getByRole('tab', { name: 'Explore Session' }).click()
    const card = page.locator('.session-card', { hasText: 'Team Standup Focus' })
    await card.getByRole('button', { name: 'Join Session' }).click()
    const dialog = page.getByRole('dialog')
    await dialog.getByText('Session Details').waitFor()
    assert.equal(await dialog.getByText('Get Started').count(), 1)
    await screenshot(page, 'sessions', 'join-dialog')
    await dialog.getByRole('button', { name: 'Edit website blocker' }).click()
    await dialog.getByText('Preset Categories').waitFor()
    await screenshot(page, 'sessions', 'join-blocker')
    await dialog.getByRole('button', { name: 'Discard' }).click()
    await dialog.getByRole('button', { name: 'Get Started' }).click()
    await page.waitForURL(/\/session\/4$/)
    const joined = db.participations.find((p) => p.session_id === 4 && p.user_id === 7001)
    assert.ok(joined, 'the sandbox recorded the join')
    assert.equal(joined.duration, 90)
    assert.deepEqual(joined.website_blocked, presetUrls())
    await page.close()
  })

  await test('the user\'s own running drop-in session continues with its participation\'s minutes, fixed; another drop-in offers 30', async () => {
    // The user takes part in a running drop-in session of 40 minutes.
    const now = Date.now()
    db.sessions.push({ ...structuredClone(db.sessions.find((x) => x.id === 2)), id: 51, name: 'Own Drop-in', status: 'ongoing', start: now - 60_000, owner_id: 7002, booked_ids: [7001] })
    db.sessions.push({ ...structuredClone(db.sessions.find((x) => x.id === 2)), id: 52, name: 'Other Drop-in', status: 'ongoing', start: now - 60_000, owner_id: 7003, booked_ids: [] })
    for (const p of db.participations) if (p.user_id === 7001) p.is_finished = true
    db.participations.push({ id: 951, session_id: 51, user_id: 7001, joined_at: now - 60_000, duration: 40, phase: 'attack', is_finished: false, presence_score: 70 })
    const page = await lobby()
    await page.getByRole('tab', { name: 'Explore Session' }).click()
    await page.locator('.session-card', { hasText: 'Own Drop-in' }).getByRole('button', { name: 'Continue' }).click()
    const duration = page.getByRole('dialog').locator('select')
    assert.equal(await duration.inputValue(), '40')
    assert.equal(await duration.isDisabled(), true)
    await page.getByRole('dialog').getByRole('button', { name: 'Close' }).click()
    await page.locator('.session-card', { hasText: 'Other Drop-in' }).getByRole('button', { name: 'Join Session' }).click()
    assert.equal(await duration.inputValue(), '30')
    assert.equal(await duration.isDisabled(), false)
    await page.close()
  })

  await test('a session that ended before "Get Started" is refused and the user stays', async () => {
    const page = await lobby()
    await page.getByRole('tab', { name: 'Explore Session' }).click()
    const card = page.locator('.session-card', { hasText: 'Drop-in Deep Work' })
    await card.getByRole('button', { name: 'Join Session' }).click()
    db.sessions.find((x) => x.id === 2).status = 'ended'
    await page.getByRole('dialog').getByRole('button', { name: 'Get Started' }).click()
    await page.getByText('Failed to join session seems its already ended').waitFor()
    assert.match(page.url(), /\/lobby$/)
    assert.equal(await page.getByRole('dialog').getByRole('button', { name: 'Get Started' }).isEnabled(), true)
    await page.close()
  })

  await test('book from a card: the calendar page opens only after the booking, with the session\'s name and times', async () => {
    const page = await lobby()
    await page.getByRole('tab', { name: 'Explore Session' }).click()
    const card = page.locator('.session-card', { hasText: 'Afternoon Deep Work' })
    await card.getByRole('button', { name: 'Book Now' }).click()
    await page.getByText('Booked Successful').waitFor()
    const session = db.sessions.find((x) => x.id === 5)
    assert.ok(session.booked_ids.includes(7001))
    const [opened] = await calls(page, 'plugin:opener|open_url')
    const start = new Date(session.start).toISOString().replace('.000Z', 'Z')
    assert.equal(opened.url, `https://outlook.office.com/calendar/0/deeplink/compose?subject=Afternoon%20Deep%20Work&body=Focus%20time%20without%20distractions&startdt=${start}&enddt=${new Date(session.start + 90 * 60_000).toISOString().replace('.000Z', 'Z')}`)
    await page.close()
  })

  await test('a refused booking ends the button\'s progress and says why', async () => {
    const page = await lobby()
    await page.getByRole('tab', { name: 'Explore Session' }).click()
    const card = page.locator('.session-card', { hasText: 'Design Review Block' })
    await card.waitFor()
    db.sessions.find((x) => x.id === 6).status = 'ended'
    await card.getByRole('button', { name: 'Book Now' }).click()
    await page.getByText('Booking failed: This session has ended.').waitFor()
    assert.equal(await card.getByRole('button', { name: 'Book Now' }).isEnabled(), true)
    assert.equal((await calls(page, 'plugin:opener|open_url')).length, 0)
    db.sessions.find((x) => x.id === 6).status = 'waiting'
    await page.close()
  })

  await test('edit a recurring session: changing its end applies to the series', async () => {
    db.sessions.push({ ...structuredClone(db.sessions.find((x) => x.id === 1)), id: 41, name: 'Series Focus', status: 'waiting', start: Date.now() + 2 * 3_600_000 })
    const page = await lobby()
    const card = page.locator('.session-card', { hasText: 'Series Focus' })
    await card.getByRole('button', { name: 'Session details' }).click()
    await page.locator('.session-details h2', { hasText: 'Series Focus' }).waitFor()
    assert.equal(await page.locator('.session-details dt:text-is("Recurrence") + dd').textContent(), 'Weekly, Mon, Wed, Fri')
    await screenshot(page, 'sessions', 'details-panel')
    await page.getByRole('button', { name: 'Edit Session' }).click()
    await page.getByText('Apply Changes').waitFor()
    await screenshot(page, 'sessions', 'edit-panel')
    const one = page.getByLabel('Only this session')
    assert.equal(await one.isDisabled(), false)
    const ends = page.locator('.recurrence-form .rf-row', { hasText: 'Ends' })
    await pickNextMonth15(ends)
    assert.equal(await one.isDisabled(), true)
    await page.getByRole('button', { name: 'Save', exact: true }).click()
    await page.getByText('Changes has been saved.').waitFor()
    const edited = db.sessions.find((x) => x.id === 41)
    assert.equal(edited.last_edit_mode, 'series')
    assert.match(edited.recurrence.end, /^\d{4}-\d{2}-15$/)
    await page.close()
  })

  await test('edit only the name of a recurring session keeps "one" and the series\' start, and returns to its details', async () => {
    const series = structuredClone(db.sessions.find((x) => x.id === 1))
    db.sessions.push({ ...series, id: 42, name: 'Rename Me', status: 'waiting', start: Date.now() + 3 * 3_600_000, recurrence: { ...series.recurrence, start: '2030-01-31' } })
    const page = await lobby()
    await page.locator('.session-card', { hasText: 'Rename Me' }).getByRole('button', { name: 'Session details' }).click()
    await page.getByRole('button', { name: 'Edit Session' }).click()
    await page.locator('.se-field input').first().fill('Renamed Focus')
    await page.getByRole('button', { name: 'Save', exact: true }).click()
    await page.getByText('Changes has been saved.').waitFor()
    const edited = db.sessions.find((x) => x.id === 42)
    assert.equal(edited.name, 'Renamed Focus')
    assert.equal(edited.last_edit_mode, 'one')
    assert.equal(edited.recurrence.start, '2030-01-31')
    await page.locator('.session-details h2', { hasText: 'Renamed Focus' }).waitFor()
    await page.getByRole('button', { name: 'Edit Session' }).waitFor()
    await page.close()
  })

  await test('delete a recurring session with its series: the reply\'s message is shown and the list reloads', async () => {
    db.sessions.push({ ...structuredClone(db.sessions.find((x) => x.id === 1)), id: 43, name: 'Doomed Focus', status: 'waiting', start: Date.now() + 4 * 3_600_000 })
    const page = await lobby()
    await page.locator('.session-card', { hasText: 'Doomed Focus' }).getByRole('button', { name: 'Session details' }).click()
    await page.getByRole('button', { name: 'Delete' }).click()
    await page.getByText('Choose what you want to delete').waitFor()
    await screenshot(page, 'sessions', 'delete-confirmation')
    await page.getByLabel('This session and all future recurrence sessions').check()
    await page.getByRole('button', { name: 'Confirm' }).click()
    await page.getByText('The session and its future occurrences have been deleted.').waitFor()
    assert.equal(db.sessions.some((x) => x.id === 43), false)
    await waitFor(async () => (await page.locator('.session-card', { hasText: 'Doomed Focus' }).count()) === 0, 'the list to reload')
    await page.close()
  })

  await test('the calendar shows three sessions of one hour as one chip and "+2 more", and the overlay lists all three; it asks for its days, the list for none', async () => {
    const page = await lobby()
    const queries = listQueries(page)
    await page.getByRole('tab', { name: 'Explore Session' }).click()
    await page.getByRole('button', { name: 'Calendar', exact: true }).click()
    const cell = page.locator('[data-cell="1:14"]')
    await cell.getByText('+2 more').waitFor()
    assert.equal(await cell.locator('.cal-chip').count(), 1)
    await screenshot(page, 'sessions', 'calendar')
    await cell.click()
    const overlay = page.locator('.calendar-overlay')
    for (const name of ['Afternoon Deep Work', 'Design Review Block', 'Writing Hour']) await overlay.getByText(name).waitFor()
    await screenshot(page, 'sessions', 'calendar-overlay')
    const range = (q) => [q.get('day_start'), q.get('day_ends')]
    assert.deepEqual(range(queries.at(-1)), [localDay(0), localDay(3)])
    await page.locator('.cal-span').getByRole('button', { name: 'Toggle options', exact: true }).click()
    await page.getByRole('option', { name: 'Next 5 days' }).click()
    await waitFor(() => queries.length && queries.at(-1).get('day_ends') === localDay(5), 'the request for five days')
    assert.equal(queries.at(-1).get('day_start'), localDay(0))
    await page.getByRole('button', { name: 'Later days' }).click()
    await waitFor(() => queries.at(-1).get('day_start') === localDay(5), 'the next five days')
    assert.equal(queries.at(-1).get('day_ends'), localDay(10))
    // The list asks without a day range: both keys go empty.
    const sent = queries.length
    await page.getByRole('button', { name: 'List', exact: true }).click()
    await page.locator('.session-card').first().waitFor()
    assert.equal(queries.length, sent + 1)
    assert.deepEqual(range(queries.at(-1)), ['', ''])
    await page.close()
  })

  await test('the recap of a completed session shows its presence and tasks', async () => {
    const page = await lobby()
    await page.getByRole('tab', { name: 'Completed' }).click()
    await page.getByRole('button', { name: 'Calendar', exact: true }).click()
    await page.getByRole('button', { name: 'Earlier days' }).click()
    const chip = page.locator('.cal-chip.green', { hasText: 'Yesterday Sprint' })
    await chip.click()
    await page.locator('.calendar-overlay').getByText('Yesterday Sprint').click()
    await page.getByText('Focus & Flow Recap').waitFor()
    await page.getByText('88 %').waitFor()
    await page.locator('.pb-bar').waitFor()
    await screenshot(page, 'sessions', 'recap-panel')
    await page.close()
  })

  await test('the time picker refuses an hour of 13 and writes 7:05 PM', async () => {
    const page = await lobby()
    await page.getByRole('button', { name: 'Create Session' }).click()
    const field = page.locator('[data-step="1"] .tp-field')
    const before = (await field.textContent()).trim()
    await field.click()
    await page.getByLabel('Hour').fill('13')
    await page.getByText('Hour must between 1 and 12.').waitFor()
    await page.getByRole('button', { name: 'Apply' }).click()
    assert.equal((await field.textContent()).trim(), before)
    await page.getByLabel('Hour').fill('7')
    await page.getByLabel('Minutes').fill('5')
    if ((await page.locator('.tp-half').textContent()).trim() === 'AM') await page.locator('.tp-half').click()
    await page.getByRole('button', { name: 'Apply' }).click()
    assert.equal((await field.textContent()).trim(), '7:05 PM')
    await page.close()
  })

  await test('the wizard\'s blocklist takes only web addresses, keeps a path and stores the list', async () => {
    const page = await lobby()
    await fillStepOne(page, 'Blocklist Focus')
    await page.locator('.ws-footer').getByRole('button', { name: 'Continue' }).click()
    await page.getByRole('button', { name: 'Edit website blocker' }).click()
    const dialog = page.getByRole('dialog', { name: 'Website Blocker' })
    await dialog.getByLabel('Custom').check()
    await dialog.locator('.bl-custom button').click()
    await page.getByRole('dialog', { name: 'Manage Blacklist' }).waitFor()
    const entry = page.getByPlaceholder('e.g facebook.com and press Enter')
    await entry.fill('not an address')
    await entry.press('Enter')
    await page.getByText('input must be a valid URL').waitFor()
    await entry.fill('news.example.com/sports')
    await entry.press('Enter')
    await entry.fill('reddit.com')
    await entry.press('Enter')
    await screenshot(page, 'sessions', 'wizard-blocklist')
    await page.getByRole('button', { name: 'Save Changes' }).click()
    await page.getByText('List has been updated.').waitFor()
    assert.deepEqual(await page.evaluate(() => window.__fake.store.get('blocklist')), { urls: ['news.example.com/sports', 'reddit.com'] })
    await page.getByRole('dialog', { name: 'Website Blocker' }).getByRole('button', { name: 'Save Changes' }).click()
    assert.equal(await page.evaluate(() => window.__fake.store.get('blocker_presets')), 'custom')
    await page.getByText('Website Blocker (custom)').waitFor()
    await page.getByRole('button', { name: 'Choose action' }).click()
    await page.getByRole('button', { name: 'Save Later' }).click()
    await page.getByRole('button', { name: 'Save Later' }).click()
    await page.getByText('Session has been created').waitFor()
    const created = db.sessions.find((x) => x.name === 'Blocklist Focus')
    assert.deepEqual(created.website_blocker, { mode: 'custom', category: ['custom'], urls: ['news.example.com/sports', 'reddit.com'] })
    await page.close()
  })

  await test('filters: the popover sets today\'s date, choices go into the next list request, Clear resets them and keeps the tab', async () => {
    const page = await lobby()
    const queries = listQueries(page)
    await page.getByRole('button', { name: 'Filters' }).click()
    await page.getByRole('button', { name: 'Private' }).click()
    await page.getByRole('button', { name: 'Standard' }).click()
    await screenshot(page, 'sessions', 'filter-popover')
    await page.getByRole('button', { name: 'Apply' }).click()
    await page.locator('.session-card', { hasText: 'Writing Hour' }).waitFor()
    assert.equal(await page.locator('.session-card', { hasText: 'Morning Focus' }).count(), 0)
    assert.equal(queries.length, 1)
    const pick = (q) => ['date', 'channel', 'type', 'source', 'completed'].map((k) => q.get(k))
    assert.deepEqual(pick(queries[0]), [localDay(0), 'private', 'standard', 'user', '0'])
    await page.getByRole('button', { name: 'Filters' }).click()
    await page.getByRole('button', { name: 'Clear' }).click()
    await page.getByRole('button', { name: 'Apply' }).click()
    await page.locator('.session-card', { hasText: 'Morning Focus' }).waitFor()
    assert.deepEqual(pick(queries.at(-1)), [localDay(0), '', '', 'user', '0'])
    // On "Explore Session" Clear and Apply go on exploring the sessions of others.
    await page.getByRole('tab', { name: 'Explore Session' }).click()
    await page.locator('.session-card', { hasText: 'Afternoon Deep Work' }).waitFor()
    await page.getByRole('button', { name: 'Filters' }).click()
    await page.getByRole('button', { name: 'Clear' }).click()
    const reply = nextList(page)
    await page.getByRole('button', { name: 'Apply' }).click()
    await reply
    assert.equal(queries.at(-1).get('source'), 'organization')
    await page.locator('.session-card', { hasText: 'Afternoon Deep Work' }).waitFor()
    assert.equal(await page.locator('.session-card', { hasText: 'Morning Focus' }).count(), 0)
    await page.getByRole('heading', { name: 'Explore Sessions' }).waitFor()
    await page.close()
  })

  await test('searching by host narrows the list, and emptying the search reloads it', async () => {
    const page = await lobby()
    await page.getByRole('tab', { name: 'Explore Session' }).click()
    await page.locator('.session-card', { hasText: 'Afternoon Deep Work' }).waitFor()
    const search = page.getByPlaceholder('Search title or host')
    await search.fill('cleo')
    await search.press('Enter')
    await waitFor(async () => (await page.locator('.session-card').count()) === 1, 'the search result')
    await page.locator('.session-card', { hasText: 'Design Review Block' }).waitFor()
    await search.fill('')
    await page.locator('.session-card', { hasText: 'Afternoon Deep Work' }).waitFor()
    await page.close()
  })
}
