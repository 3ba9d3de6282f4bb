// The focus session page against the sandbox with the fake shell: the phases, the countdown's
// notifications, the blocker's commands, leaving the page, tasks with an OKR import, participants
// and reactions, and a session that cannot be loaded. (Presence on a camera: focus.camera.mjs.)
import assert from 'node:assert/strict'
import { BLOCKER, focusSupport } from './focus-support.mjs'

export default async function (env) {
  const { api, context, calls, waitFor, screenshot } = env
  const { test, call, freshSession, participation, log, openSession, blockerCalls } = focusSupport(env)
  await test('plan, breathing and attack: commits tasks, sets the target, blocks the sites in order, notifies at 300 and 0', async () => {
    const { id, pid } = await freshSession('Blocked Focus', {
      website_blocker_enabled: true,
      website_blocker: { mode: 'custom', category: ['custom'], urls: ['', 'news.site.com/sport', 'https://www.youtube.com/'] },
      snooze_enabled: true, snooze_apps: { slack: true, teams: false },
    })
    const page = await openSession(context, id, { slack_access_token: 'xoxp-1' })
    await page.getByText('Plan Phase').waitFor()
    await page.getByText('Welcome to your Velmora!').waitFor()
    // The blocker ran during the load, in its order, with the sites in the order given and the blank entry gone.
    assert.deepEqual(await blockerCalls(page), ['is_pac_server_running', 'stop_pac_server', 'generate_new_keypair', 'start_pac_server', 'start_mitm', 'disable_proxy', 'enable_proxy'])
    const [keypair] = await calls(page, 'generate_new_keypair')
    assert.deepEqual(keypair.domains, ['news.site.com/sport', 'www.news.site.com/sport', 'youtube.com', 'www.youtube.com'])
    assert.deepEqual(await calls(page, 'set_presence'), [{ duration: 3600 }])

    // The plan: a new task is checked at once; the target moves in half steps.
    await page.getByText('Write the weekly report').waitFor()
    await screenshot(page, 'focus', 'plan-phase')
    await page.getByRole('button', { name: '+ Add task here' }).click()
    await page.getByPlaceholder('e.g Join Huddle today').fill('Draft the focus notes')
    await page.getByPlaceholder('e.g Join Huddle today').press('Enter')
    await page.getByText('Task has been added.').waitFor()
    await page.getByText('Task 1 / ').waitFor()
    await page.locator('input[type=range]').fill('9.5')
    await page.getByText('Your focus target for this session:').getByText('9.5').waitFor()
    await page.getByText('Show tutorial').click()
    await page.getByRole('dialog', { name: 'Target Focus' }).waitFor()
    await screenshot(page, 'focus', 'plan-tour')
    for (let i = 0; i < 3; i++) await page.getByRole('button', { name: 'Next' }).click()
    await page.getByRole('button', { name: 'Done' }).click()

    await page.getByRole('button', { name: 'Start Breathing Exercise' }).click()
    await page.getByText('Breathing Exercise').first().waitFor()
    const p1 = await participation(pid)
    assert.equal(p1.data.target_score, 9.5)
    const session = await call(`/api/v1/sessions/${id}`)
    assert.equal(session.meta.tasks.length, 1)

    // The intro sound cannot play here (no sound files): the exercise must not wait for it.
    const seen = await page.evaluate(async () => {
      const texts = []
      const started = performance.now()
      while (performance.now() - started < 45_000 && !document.body.innerText.includes('Attack Phase')) {
        const t = document.querySelector('.b-text')?.textContent
        if (t && texts[texts.length - 1] !== t) texts.push(t)
        await new Promise((r) => setTimeout(r, 100))
      }
      return texts
    })
    assert.deepEqual(seen.slice(-10), [
      'Take a deep breath', 'Hold it for 4', 'Now exhale gently',
      'Take a deep breath', 'Hold it for 4', 'Now exhale gently',
      'Take a deep breath', 'Hold it for 4', 'Now exhale gently',
      'Breathing exercise completed. Great Job!',
    ])
    await page.getByText('Attack Phase | Blocked Focus').waitFor()
    assert.equal((await participation(pid)).data.phase, 'attack')
    await waitFor(async () => (await calls(page, 'start_timer')).length === 1, 'the countdown to start')
    const [{ initialSeconds }] = await calls(page, 'start_timer')
    assert.ok(initialSeconds > 3400 && initialSeconds <= 3600, `initialSeconds ${initialSeconds}`)

    // Ticks from 301 to 0: one notification at exactly 300, one at 0.
    await page.evaluate(() => clearInterval(window.__countdown))
    for (let left = 301; left >= 0; left--) await page.evaluate((n) => window.__fake.fire('timer-tick', { remaining: n }), left)
    const notes = await calls(page, 'send_notification')
    assert.deepEqual(notes.filter((n) => n.title !== 'Low Presence Detected'), [
      { title: 'Session Almost Complete! 🎉', body: 'Only 5 minutes left! Time to celebrate your great work!' },
      { title: 'Deep Work Complete! 🎉', body: 'Time to celebrate your great work!' },
    ])
    await page.getByText('00:00:00').waitFor()
    await page.getByRole('button', { name: 'Enter Celebrate Phase' }).waitFor()
    await screenshot(page, 'focus', 'attack-phase-ended')
    await page.close()
  })

  await test('a keyboard user, in dark mode: picked tasks show their tick, done ones are not offered, Enter on Cancel cancels', async () => {
    const { id, pid } = await freshSession('Keyboard Focus')
    const page = await openSession(context, id, { theme: 'dark' })
    await page.getByText('Plan Phase').waitFor()
    const row = (text) => page.locator('.tl-row', { hasText: text })
    await row('Write the weekly report').waitFor()
    // The blocker is off for this session: nothing of it starts.
    assert.deepEqual(await blockerCalls(page), [])
    // A task already completed is not offered for the session.
    assert.equal(await row('Review pull requests').count(), 0)

    // A pick shows its tick, by a click and by Space; Space again takes it back.
    const report = row('Write the weekly report').getByRole('checkbox')
    await report.click()
    await page.getByText('Task 1 / ').waitFor()
    assert.equal(await report.isChecked(), true)
    const guide = row('Outline the onboarding guide').getByRole('checkbox')
    await guide.focus()
    await page.keyboard.press('Space')
    await page.getByText('Task 2 / ').waitFor()
    assert.equal(await guide.isChecked(), true)
    await screenshot(page, 'focus', 'plan-picked-dark')
    await page.keyboard.press('Space')
    await page.getByText('Task 1 / ').waitFor()
    assert.equal(await guide.isChecked(), false)

    await page.getByRole('button', { name: 'Start Breathing Exercise' }).click()
    await page.getByRole('button', { name: 'Skip Session' }).click()
    const dialog = page.getByRole('alertdialog', { name: 'Skip Breathing Exercise' })
    await dialog.waitFor()
    // "Cancel" has the focus as the dialog opens: Enter closes it and the exercise goes on.
    const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim())
    await waitFor(async () => (await focused()) === 'Cancel', 'the focus on Cancel')
    await page.keyboard.press('Enter')
    await dialog.waitFor({ state: 'detached' })
    await page.waitForTimeout(500)
    assert.equal(await page.getByText('Attack Phase').count(), 0)
    assert.notEqual((await participation(pid)).data.phase, 'attack')
    // Enter with the focus on no control of the dialog (its text, clicked) confirms.
    await page.getByRole('button', { name: 'Skip Session' }).click()
    await dialog.waitFor()
    await dialog.getByText('Skip the breathing exercise and jump into the attack phase.').click()
    await page.keyboard.press('Enter')
    await page.getByText('Attack Phase | Keyboard Focus').waitFor()
    assert.equal((await participation(pid)).data.phase, 'attack')
    await page.close()
  })

  await test('a website blocker that cannot start says so once: a refused step of its start, or a part that goes down after it', async () => {
    const toastText = 'The website blocker could not be started.'
    const refused = (cmd) => `window.__fake.handlers[${JSON.stringify(cmd)}] = () => { throw 'refused' };`
    // Two of the cases keep a picture of the page with the notice, in the light and the dark theme.
    for (const [what, extra, downAfter, picture] of [
      ['start_pac_server refused', refused('start_pac_server'), null, 'blocker-failed'],
      ['start_mitm refused', refused('start_mitm')],
      ['enable_proxy refused', refused('enable_proxy')],
      ['disable_proxy refused before it', refused('disable_proxy')],
      ['the PAC server giving up after the start', '', 'pac_server_running', 'blocker-failed-dark'],
      ['the intercepting proxy failing after the start', '', 'mitm_server_running'],
    ]) {
      const { id } = await freshSession(`Unblocked: ${what}`, { website_blocker_enabled: true, website_blocker: { mode: 'custom', category: ['custom'], urls: ['news.example'] } })
      const page = await openSession(context, id, picture?.endsWith('dark') ? { theme: 'dark' } : {}, extra)
      await page.getByText('Plan Phase').waitFor()
      assert.deepEqual(await blockerCalls(page), ['is_pac_server_running', 'stop_pac_server', 'generate_new_keypair', 'start_pac_server', 'start_mitm', 'disable_proxy', ...(what.startsWith('disable') ? [] : ['enable_proxy'])], what)
      if (downAfter) {
        assert.equal(await page.getByText(toastText).count(), 0, `${what}: nothing said while the start stands`)
        await page.evaluate((event) => {
          window.__fake.fire(event, true)
          window.__fake.fire(event, false)
        }, downAfter)
      }
      await page.getByText(toastText).waitFor()
      assert.equal(await page.getByText(toastText).count(), 1, what)
      if (picture) await screenshot(page, 'focus', picture)
      await page.close()
    }
  })

  await test('the mini-window button is usable again when the window cannot be opened, and the main window stays', async () => {
    const { id } = await freshSession('Mini Refused')
    await call(`/api/v1/sessions/${id}/tasks`, { method: 'POST', body: JSON.stringify({ id: [11] }) })
    const page = await openSession(context, id)
    await page.getByText('Attack Phase | Mini Refused').waitFor()
    const button = page.getByRole('button', { name: 'Open the mini window' })
    for (const [what, fault, reached] of [
      ['the window refused', { create: true }, 'plugin:webview|create_webview_window'],
      ['no primary monitor', { monitor: 'none' }, 'plugin:window|primary_monitor'],
      ['the monitor query refused', { monitor: 'refused' }, 'plugin:window|primary_monitor'],
      ['the old mini window not closing', { close: true }, 'plugin:window|close'],
    ]) {
      const before = await page.evaluate((fault) => {
        const f = window.__fake
        f.__defaults ??= { ...f.handlers }
        Object.assign(f.handlers, f.__defaults)
        if (fault.create) f.handlers['plugin:webview|create_webview_window'] = () => { throw 'a window labelled mini could not be made' }
        if (fault.monitor === 'none') f.handlers['plugin:window|primary_monitor'] = () => null
        if (fault.monitor === 'refused') f.handlers['plugin:window|primary_monitor'] = () => { throw 'no display' }
        if (fault.close) {
          f.windows.add('mini')
          f.handlers['plugin:window|close'] = () => { throw 'the window would not close' }
        }
        return f.calls.length
      }, fault)
      await button.click()
      await waitFor(async () => (await page.evaluate(([n, cmd]) => window.__fake.calls.slice(n).some((c) => c.cmd === cmd), [before, reached])), `${what}: the opening to reach the shell`)
      await waitFor(async () => !(await button.isDisabled()) && (await button.getAttribute('aria-busy')) === 'false', `${what}: the button usable again`)
      const hidden = await page.evaluate((n) => window.__fake.calls.slice(n).filter((c) => c.cmd === 'plugin:window|hide' && c.args.label === 'main').length, before)
      assert.equal(hidden, 0, `${what}: the main window stays`)
    }
    await page.close()
  })

  await test('leaving from the plan phase tears everything down although stop_timer refuses', async () => {
    const { id, pid } = await freshSession('Left Early')
    const page = await openSession(context, id)
    await page.getByText('Plan Phase').waitFor()
    await waitFor(async () => (await participation(pid)) && (await log()).includes(`PUT /api/v1/scores/${pid}/data`), 'a first slot to be saved')
    await page.evaluate(() => {
      window.history.pushState({}, '', '/lobby')
      window.dispatchEvent(new PopStateEvent('popstate'))
    })
    await waitFor(async () => (await calls(page, 'disable_proxy')).length >= 1, 'the proxy to be switched off')
    assert.deepEqual((await blockerCalls(page)).slice(-4), ['stop_timer', 'stop_pac_server', 'stop_mitm', 'disable_proxy'])
    const cameraLive = await page.evaluate(() => [...document.querySelectorAll('video')].some((v) => v.srcObject && v.srcObject.getTracks().some((t) => t.readyState === 'live')))
    assert.equal(cameraLive, false)
    const before = (await log()).filter((l) => l === `PUT /api/v1/scores/${pid}/presence`).length
    await page.waitForTimeout(11_000)
    const after = (await log()).filter((l) => l === `PUT /api/v1/scores/${pid}/presence`).length
    assert.equal(after, before, 'the presence upload stopped with the page')
    await page.close()
  })

  await test('the task list with an OKR import: a known task takes the new text, new ones come first', async () => {
    const { id } = await freshSession('Import Focus')
    const page = await openSession(context, id, { plavex_enabled: true, plavex_ready: true, organization: { id: 12, name: 'Demo Organisation' } })
    await page.getByText('Plan Phase').waitFor()
    await page.getByText('Ship the beta', { exact: true }).waitFor()
    await page.getByRole('button', { name: 'External Tasks' }).click()
    const dialog = page.getByRole('dialog', { name: 'Add External Tasks' })
    await dialog.waitFor()
    await screenshot(page, 'focus', 'external-tasks-opening')
    await dialog.getByText('Fix the sign-up e-mail').waitFor()
    await dialog.getByText('( today )').waitFor()
    // Days after today cannot be chosen; the current week has no next week.
    assert.equal(await dialog.getByRole('button', { name: 'Go to next week' }).isDisabled(), true)
    await screenshot(page, 'focus', 'external-tasks')
    await dialog.getByRole('checkbox', { name: 'Ship the beta (final checks)' }).check()
    await dialog.getByRole('checkbox', { name: 'Fix the sign-up e-mail' }).check()
    await dialog.getByRole('button', { name: 'Add Selected' }).click()
    await dialog.waitFor({ state: 'detached' })
    await page.getByText('Ship the beta (final checks)').waitFor()
    assert.equal(await page.getByText('Ship the beta', { exact: true }).count(), 0)
    const rows = await page.locator('.tl-row .tl-text').allTextContents()
    assert.deepEqual(rows.slice(0, 2), ['Fix the sign-up e-mail', 'Write the weekly report'])
    assert.equal(rows.filter((r) => r.startsWith('Ship the beta')).length, 1)
    // A weekly huddle names its week.
    await page.getByRole('button', { name: 'External Tasks' }).click()
    await dialog.getByText('Fix the sign-up e-mail').waitFor()
    await dialog.getByRole('combobox', { name: 'Huddle' }).selectOption({ label: 'Weekly OKRs' })
    await dialog.getByText('Reach 1,000 weekly users').waitFor()
    await dialog.getByText('( this week )').waitFor()
    await page.close()
  })

  await test('attack phase: committed tasks are locked, added ones can go; participants, phases, scores and reactions', async () => {
    await call('/api/v1/sessions/4/participants', {
      method: 'POST',
      body: JSON.stringify({ duration: 90, website_blocker_enabled: false, website_blocker: { urls: [] }, snooze_enabled: false, snooze_apps: { slack: false, teams: false } }),
    })
    await call('/api/v1/sessions/4/tasks', { method: 'POST', body: JSON.stringify({ id: [13] }) })
    const page = await openSession(context, 4)
    await page.getByText('Attack Phase | Team Standup Focus').waitFor()
    await page.getByText('Participants ( 3 )').waitFor()
    await page.locator('.person', { hasText: 'Bo Baker' }).waitFor()
    await page.locator('.person', { hasText: 'Cleo Chen' }).getByText('In Plan Phase').waitFor()
    const locked = page.locator('.tl-row', { hasText: 'Outline the onboarding guide' })
    await locked.locator('.tl-lock').waitFor()
    // A task added now may be deleted, also after the page is opened again.
    await page.getByRole('button', { name: '+ Add task here' }).click()
    await page.getByPlaceholder('e.g Join Huddle today').fill('Reply to the design review')
    await page.getByRole('button', { name: 'Save task' }).click()
    await page.getByText('Task has been added.').waitFor()
    await page.reload()
    await page.getByText('Reply to the design review').waitFor()
    const added = page.locator('.tl-row', { hasText: 'Reply to the design review' })
    assert.equal(await added.locator('.tl-lock').count(), 0)
    await added.getByRole('button', { name: 'Task menu' }).click()
    await added.getByRole('button', { name: 'Delete Task' }).waitFor()
    await added.getByRole('button', { name: 'Task menu' }).click()
    // Checking a task reaches the server and every participant's list.
    await locked.getByRole('checkbox').click()
    await page.getByText('Task has been updated.').first().waitFor()
    await waitFor(async () => (await page.locator('.tl-row.done', { hasText: 'Outline the onboarding guide' }).count()) === 1, 'the task struck through')

    await waitFor(async () => (await env.control('/__test/subscriptions').then((r) => r.json())).channels.includes('private-session.4'), 'the session channel')
    const push = (event, data) => env.control('/__test/push', { channel: 'private-session.4', event, data })
    const newcomer = { id: 990, name: 'Eve Evans', avatar: '', phase: 'attack', is_finished: false, presence_score: 50 }
    await push('participant.joined', { participant: newcomer })
    await push('participant.joined', { participant: newcomer })
    await page.getByText('Eve Evans joined the session.').first().waitFor()
    await page.getByText('Participants ( 4 )').waitFor()
    await page.waitForTimeout(300)
    assert.equal(await page.getByText('Eve Evans joined the session.').count(), 1)
    await push('participant.phase.changed', { participant: { id: 904, phase: 'celebrate' } })
    const bo = page.locator('.person', { hasText: 'Bo Baker' })
    await bo.getByText('In Celebrate Phase!').waitFor()
    await push('session.scores.updated', { scores: [{ id: 905, phase: 'attack', presence_score: 24.9, is_finished: false, tasks_committed: 1, tasks_completed: 0 }, { id: 12345, phase: 'plan', presence_score: 99 }] })
    const cleo = page.locator('.person', { hasText: 'Cleo Chen' })
    await cleo.getByText('24.9%').waitFor()
    assert.equal(await cleo.locator('.text-red').count(), 1)
    assert.equal(await page.locator('.person').count(), 4)
    const feed = await page.evaluate(() => window.__fake.emitted.filter((e) => e.target === 'mini' && e.event === 'participant-feed').length)
    assert.ok(feed >= 1)
    await bo.getByRole('button', { name: 'Send a heart' }).click()
    await bo.getByRole('button', { name: 'Send a heart' }).click()
    await waitFor(async () => (await participation(904)).reactions.length === 2, 'both reactions on the server')
    assert.deepEqual((await participation(904)).reactions.map((r) => r.reaction), ['heart', 'heart'])
    await screenshot(page, 'focus', 'participants')
    await page.getByRole('tab', { name: 'Team Tasks' }).click()
    await page.getByText('Prepare the quarterly numbers').waitFor()
    await page.getByPlaceholder('Search Participants').fill('  cleo ')
    await page.getByText('Draft the hiring plan').waitFor()
    assert.equal(await page.getByText('Prepare the quarterly numbers').count(), 0)
    await screenshot(page, 'focus', 'team-tasks')
    await page.close()
  })

  await test('a session that cannot be loaded shows an error and starts nothing', async () => {
    const page = await openSession(context, 999)
    await page.getByText('This session could not be loaded.').waitFor()
    await page.getByText('Session not found.').waitFor()
    await page.waitForTimeout(500)
    assert.ok(!(await blockerCalls(page)).includes('is_pac_server_running'))
    for (const cmd of ['start_timer', 'set_presence']) assert.equal((await calls(page, cmd)).length, 0, cmd)
    await screenshot(page, 'focus', 'load-error')
    await page.close()
  })

  await test('task texts from the server stay text; refused task calls change nothing and end their busy states', async () => {
    const markup = '<img src=x onerror="window.__injected=1"><b>Bold plan</b>'
    await call('/api/v1/tasks', { method: 'POST', body: JSON.stringify({ context: markup }) })
    const { id } = await freshSession('Refused Tasks')
    const page = await openSession(context, id, { plavex_enabled: true, plavex_ready: true, organization: { id: 12, name: 'Demo Organisation' } })
    await page.getByText('Plan Phase').waitFor()
    await page.getByText(markup.slice(0, 40), { exact: false }).waitFor()
    assert.equal(await page.locator('.tasks-list b, .tasks-list img[src="x"]').count(), 0)
    assert.equal(await page.evaluate(() => window.__injected), undefined)
    const rowsBefore = await page.locator('.tl-row .tl-text').allTextContents()

    // A refused save: no second row, no success toast, the editor usable again.
    await page.route('**/api/v1/tasks', (route) =>
      route.request().method() === 'POST'
        ? route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ message: 'Server Error' }) })
        : route.continue())
    await page.getByRole('button', { name: '+ Add task here' }).click()
    await page.getByPlaceholder('e.g Join Huddle today').fill('Never stored')
    const refused = page.waitForResponse((r) => r.url().endsWith('/api/v1/tasks') && r.request().method() === 'POST')
    await page.getByRole('button', { name: 'Save task' }).click()
    assert.equal((await refused).status(), 500)
    await page.getByRole('button', { name: 'Save task' }).and(page.locator(':enabled')).waitFor()
    assert.equal(await page.getByPlaceholder('e.g Join Huddle today').isEnabled(), true)
    assert.equal(await page.getByText('Task has been added.').count(), 0)
    assert.deepEqual(await page.locator('.tl-row .tl-text').allTextContents(), rowsBefore)
    await page.getByRole('button', { name: 'Cancel' }).click()

    // An import whose request fails on the way: the dialog stays open and usable, the list as it was.
    await page.route('**/api/v1/tasks/bulk', (route) => route.abort('connectionreset'))
    await page.getByRole('button', { name: 'External Tasks' }).click()
    const dialog = page.getByRole('dialog', { name: 'Add External Tasks' })
    await dialog.getByRole('checkbox', { name: 'Fix the sign-up e-mail' }).check()
    const failed = page.waitForEvent('requestfailed', (r) => r.url().endsWith('/api/v1/tasks/bulk'))
    await dialog.getByRole('button', { name: 'Add Selected' }).click()
    await failed
    await dialog.getByRole('button', { name: 'Add Selected' }).and(page.locator(':enabled')).waitFor()
    assert.equal(await dialog.isVisible(), true)
    assert.deepEqual(await page.locator('.tl-row .tl-text').allTextContents(), rowsBefore)
    await page.close()
  })
}

