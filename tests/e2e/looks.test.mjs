// How the pages look in both themes and the ways out of them: every text stands out from what it
// is drawn on, in the light and the dark theme, on the pages and dialogs a user meets; the
// leaderboard has its way back; and the layout faults once seen in pictures stay mended.
import assert from 'node:assert/strict'
import { focusSupport } from './focus-support.mjs'
import { inDaytime } from './lobby-support.mjs'
import { assertReadable, settled } from './looks-support.mjs'

const AREA = 'looks'

export default async function (env) {
  const { test, open, sandbox, context, waitFor, screenshot } = env
  const { call, openSession } = focusSupport(env)
  // The demo account as the sandbox knows it, signed in, its invitation question answered.
  const account = sandbox.db.accountUser
  const signedIn = () => ({
    store: { is_camera_allowed: true, corvanti_access_token: 'demo-access-token', user: account, organization: account.organizations[0], invite_reminder_type: 'no-remind', fresh: false },
  })
  /** Puts the demo user into the running seeded session 4 with a task committed: its page opens in the attack phase. */
  async function joinStandup() {
    await call('/api/v1/sessions/4/participants', {
      method: 'POST',
      body: JSON.stringify({ duration: 90, website_blocker_enabled: false, website_blocker: { urls: [] }, snooze_enabled: false, snooze_apps: { slack: false, teams: false } }),
    })
    await call('/api/v1/sessions/4/tasks', { method: 'POST', body: JSON.stringify({ id: [13] }) })
  }
  const themed = (theme, options = {}) => ({ ...options, store: { ...options.store, theme } })
  for (const theme of ['light', 'dark']) {
    await test(`${theme} theme: the sign-in page, the dashboard, its dialogs and the other pages read well`, async () => {
      const out = await open('/', themed(theme, { store: { is_camera_allowed: true } }))
      await out.getByText('Welcome To Velmora').waitFor()
      assert.equal(await out.evaluate(() => document.documentElement.classList.contains('dark')), theme === 'dark')
      await settled(out)
      await assertReadable(out, 'sign-in')
      await screenshot(out, AREA, `sign-in-${theme}`)
      await out.close()

      const page = await open('/main', themed(theme, signedIn()))
      await page.getByRole('heading', { name: /^Good (morning|afternoon|evening), Dana!$/ }).waitFor()
      await waitFor(async () => (await page.locator('.history tbody tr').count()) === 3, 'three history rows')
      await settled(page)
      await assertReadable(page, 'dashboard')
      await screenshot(page, AREA, `dashboard-${theme}`)
      await page.getByRole('tab', { name: 'Achievements' }).click()
      await page.locator('.achievements-tab .card').first().waitFor()
      await settled(page)
      await assertReadable(page, 'dashboard achievements')

      await page.getByRole('button', { name: 'Settings' }).click()
      for (const tab of ['General', 'Account', 'Integration', 'Appearance', 'Web Blocker', 'AI Agent', 'Support', 'About']) {
        await page.locator('.settings-menu').getByRole('tab', { name: tab, exact: true }).click()
        await settled(page)
        await assertReadable(page, `settings ${tab}`)
        if (tab === 'General' || tab === 'AI Agent') await screenshot(page, AREA, `settings-${tab.toLowerCase().replace(' ', '-')}-${theme}`)
      }
      await page.keyboard.press('Escape')
      await page.getByRole('button', { name: 'FAQ' }).click()
      await page.getByText('Frequently Asked Questions').waitFor()
      await settled(page)
      await assertReadable(page, 'FAQ')
      await page.keyboard.press('Escape')

      for (const [path, seenText] of [['/lobby', 'My Sessions'], ['/ranking', 'Leaderboard'], ['/achievement', 'Badges Earned'], ['/account', 'Dana Demo']]) {
        await page.evaluate((p) => window.history.pushState({}, '', p) || window.dispatchEvent(new PopStateEvent('popstate')), path)
        await page.getByText(seenText).first().waitFor()
        await settled(page)
        await assertReadable(page, path)
        await screenshot(page, AREA, `${path.slice(1)}-${theme}`)
      }
      await page.close()
    })

    await test(`${theme} theme: the running session page, the mini window, the celebration and the updater read well`, async () => {
      await joinStandup()
      const page = await openSession(context, 4, { theme })
      await page.getByText('Attack Phase | Team Standup Focus').waitFor()
      await page.locator('.person', { hasText: 'Bo Baker' }).waitFor()
      await page.getByText('Presence Score').first().waitFor()
      await settled(page)
      await assertReadable(page, 'session page')
      await screenshot(page, AREA, `session-${theme}`)
      await page.close()

      const mini = await open('/mini/4', themed(theme, { ...signedIn(), label: 'mini' }))
      await mini.getByText('Task Completed').waitFor()
      await settled(mini)
      await assertReadable(mini, 'mini window')
      await screenshot(mini, AREA, `mini-${theme}`)
      await mini.close()

      const updater = await open('/updater', themed(theme, { label: 'updater', update: 'hang' }))
      await updater.getByText('Checking for updates ...').waitFor()
      await settled(updater)
      await assertReadable(updater, 'updater', 1)
      await updater.close()
    })

  }

  await test('the leaderboard and the achievements page lead back to the dashboard they were opened from', async () => {
    const page = await open('/main', signedIn())
    const greeting = page.getByRole('heading', { name: /^Good (morning|afternoon|evening), Dana!$/ })
    await greeting.waitFor()
    for (const [pill, heading] of [[/^Rank \d+(st|nd|rd|th)$/, 'Leaderboard'], [/^Achievements/, '🏅 Achievements']]) {
      await page.getByRole('button', { name: pill }).click()
      await page.getByRole('heading', { name: heading }).waitFor()
      await page.getByRole('button', { name: 'Back', exact: true }).click()
      await greeting.waitFor()
      assert.equal(new URL(page.url()).pathname, '/main')
    }
    await page.close()
  })

  await test('the celebration shows the summary at once, while its clip is still being read, and plays the clip after', async () => {
    // The clip's file is held until the test lets it through; media elements record what they play.
    const holdClip = `
      window.__played = [];
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function () { window.__played.push(this.src); return play.call(this).catch(() => {}); };
      const read = window.fetch;
      let release;
      window.__clipReleased = new Promise((r) => (release = r));
      window.__releaseClip = release;
      window.fetch = (url, init) => String(url).startsWith('asset://') ? window.__clipReleased.then(() => read(url, init)) : read(url, init);`
    const page = await open('/session/celebrate/9108', signedIn(), holdClip)
    const summary = sandbox.db.celebrationCases[9108]
    await page.getByText(`+${summary.points} points!`).waitFor()
    assert.deepEqual(await page.evaluate(() => window.__played), [])
    await page.evaluate(() => window.__releaseClip())
    await waitFor(() => page.evaluate(() => window.__played.length === 1), 'the clip played once it was read')
    await page.close()
  })

  await test('a table capitalises its own cell text only, not what a caller\'s cell shows', async () => {
    const page = await open('/main', signedIn())
    const type = page.locator('.history tbody tr').first().locator('td').nth(1)
    await type.waitFor()
    assert.deepEqual([await type.textContent(), await type.innerText()].map((t) => t.trim()), ['standard', 'Standard'])
    await page.getByRole('button', { name: /^Rank \d+(st|nd|rd|th)$/ }).click()
    const slot = page.locator('.rank-table .cell-name.open span').last()
    await slot.waitFor()
    assert.equal((await slot.innerText()).trim(), 'Open slot')
    await page.close()
  })

  await test('a window the shell refuses to list leaves both window buttons where they are, with the failure logged, not thrown', async () => {
    const refuse = `window.__fake.handlers['plugin:window|get_all_windows'] = () => { throw 'the window list is gone' };`
    /** Presses a button and answers what the page logged and what went unhandled meanwhile. */
    async function press(page, name) {
      const logged = []
      const unhandled = []
      page.on('console', (m) => m.type() === 'error' && logged.push(m.text()))
      page.on('pageerror', (e) => unhandled.push(e.message))
      await page.getByRole('button', { name, exact: true }).click()
      await waitFor(() => logged.length, `a logged failure after "${name}"`)
      await page.waitForTimeout(200)
      return { logged, unhandled }
    }
    const mini = await open('/mini/4', { ...signedIn(), label: 'mini' }, refuse)
    await mini.getByText('Task Completed').waitFor()
    const expand = await press(mini, 'Expand')
    assert.deepEqual(expand.unhandled, [])
    assert.match(expand.logged.join('\n'), /\[showMainWindow\] the window list is gone/)
    await mini.close()

    await joinStandup()
    const page = await openSession(context, 4, {}, refuse)
    await page.getByText('Attack Phase | Team Standup Focus').waitFor()
    const shrink = await press(page, 'Open the mini window')
    assert.deepEqual(shrink.unhandled, [])
    assert.match(shrink.logged.join('\n'), /\[openMiniWindow\] the window list is gone/)
    await page.close()
  })

  await test('layout: the wizard opens at its heading with its messages in line, and the blocker, invite, model and unlock boxes keep clear of what is around them', async () => {
    // The wizard's messages are counted on a new form, whose day is empty until the last minutes of a day.
    await inDaytime(sandbox.db, async () => {
      const page = await open('/lobby', signedIn())
      await page.setViewportSize({ width: 1024, height: 560 })
      const lobby = page.locator('.lobby')
      await page.getByText('Morning Focus').waitFor()
      await lobby.evaluate((e) => e.scrollTo(0, e.scrollHeight))
      assert.ok((await lobby.evaluate((e) => e.scrollTop)) > 0, 'the lobby scrolls')
      // Pressed where it is, without the test scrolling it into view first.
      await page.getByRole('button', { name: 'Create Session' }).evaluate((b) => b.click())
      const heading = page.getByRole('heading', { name: 'Session Details' })
      await heading.waitFor()
      const top = (await heading.boundingBox()).y
      assert.ok(top >= 35 && top < 200, `the heading shows below the title bar: ${top}`)

      // Both messages, the date still in line with the time; the name's goes once it is typed.
      await page.locator('.ws-footer').getByRole('button', { name: 'Continue' }).click()
      const messages = page.getByText('This field is required.')
      await waitFor(async () => (await messages.count()) === 2, 'both fields\' messages')
      const date = await page.locator('.dp-field').boundingBox()
      const time = await page.locator('.tp-field').boundingBox()
      assert.ok(Math.abs(date.y + date.height - (time.y + time.height)) <= 1, `date ${JSON.stringify(date)} and time ${JSON.stringify(time)} in line`)
      await page.getByPlaceholder('e.g Deep Focus Session').fill('Layout Focus')
      await waitFor(async () => (await messages.count()) === 1, 'the name\'s message to go')
      await page.locator('.dp-field').click()
      await page.locator('.dp-day.today').click()
      await waitFor(async () => (await messages.count()) === 0, 'the date\'s message to go')
      await screenshot(page, AREA, 'wizard-step-one')

      // The blocker dialog keeps its width between its choice and its list editor.
      await page.locator('.ws-footer').getByRole('button', { name: 'Continue' }).click()
      await page.getByRole('button', { name: 'Edit website blocker' }).click()
      const dialog = page.getByRole('dialog', { name: 'Website Blocker' })
      const choiceWidth = (await dialog.boundingBox()).width
      await dialog.locator('.bl-custom button').click()
      const editor = page.getByRole('dialog', { name: 'Manage Blacklist' })
      await editor.waitFor()
      assert.equal((await editor.boundingBox()).width, choiceWidth)
      await page.close()
    })

    // The invite dialog's scrolling list leaves room beside "Send Invite" for a scrollbar drawn over it.
    const ranking = await open('/ranking', signedIn())
    await ranking.getByRole('button', { name: 'Invite' }).click()
    const send = ranking.getByRole('button', { name: 'Send Invite' })
    await send.waitFor()
    const room = await send.evaluate((b) => {
      const list = b.closest('.scroll')
      return list.getBoundingClientRect().left + list.clientLeft + list.clientWidth - b.getBoundingClientRect().right
    })
    assert.ok(room >= 10, `room beside "Send Invite": ${room}`)
    await ranking.close()

    // The tip of "Delete model" goes when its dialog opens over it.
    const settings = await open('/main', signedIn(), `window.__fake.handlers.get_downloaded_models = () => ['tiny-coach', 'pocket-coach'];`)
    await settings.getByRole('button', { name: 'Settings' }).click()
    await settings.locator('.settings-menu').getByRole('tab', { name: 'AI Agent', exact: true }).click()
    const remove = settings.getByRole('button', { name: 'Delete model' }).first()
    await remove.hover()
    await settings.getByRole('tooltip', { name: 'Delete model' }).waitFor()
    await remove.click()
    await settings.getByText('Are you sure you want to delete this model?').waitFor()
    await settings.getByRole('tooltip').waitFor({ state: 'detached' })

    // An unlocked achievement pops up below the title bar, clear of the window buttons.
    await settings.keyboard.press('Escape')
    await settings.keyboard.press('Escape')
    await waitFor(async () => (await (await fetch(`${env.api}/__test/subscriptions`, { headers: { 'X-Sandbox-Token': sandbox.token } }).then((r) => r.json())).channels).includes('private-user.7001.achievements'), 'the achievements channel')
    env.push('private-user.7001.achievements', 'achievement.unlocked', { id: 'layout-1', title: 'Layout Check', description: 'Stays clear of the window buttons.', category: 'tasks', has_badge: false })
    const card = settings.locator('.unlock-card')
    await card.waitFor()
    const bar = await settings.locator('.title-bar').boundingBox()
    assert.ok((await card.boundingBox()).y >= bar.y + bar.height, 'the card starts below the title bar')
    await screenshot(settings, AREA, 'achievement-unlocked')
    await settings.close()
  })

  await test('a mini window opened anew shows a placeholder for the presence score until the main window reports one, not 0.00%', async () => {
    const mini = await open('/mini/4', { ...signedIn(), label: 'mini' })
    await mini.getByText('Task Completed').waitFor()
    const score = mini.locator('.mini-timer .score')
    await score.locator('.vskeleton').waitFor()
    assert.doesNotMatch(await mini.locator('.mini-timer').innerText(), /0\.00/)
    await mini.evaluate(() => window.__fake.fire('presence-feed', { presence: 62.5, presenceData: [60, 65], presenceIndex: 1 }))
    await waitFor(async () => (await score.innerText()).replace(/\s/g, '') === '62.50%', 'the reported score')
    await mini.close()
  })
}
