// The celebration, the mini window, music, the leaderboard, achievements and invitations, against
// the sandbox.
import assert from 'node:assert/strict'
import { CELEBRATION_CASES } from '../sandbox/seed/celebration.mjs'
import { focusSupport } from './focus-support.mjs'

const AREA = 'celebration'

export default async function (env) {
  const { test, api, open, calls, push, control, waitFor, screenshot, sandbox, context } = env
  const account = sandbox.db.accountUser
  const signedIn = {
    is_camera_allowed: true,
    corvanti_access_token: 'demo-access-token',
    user: account,
    organization: { id: 12, name: 'Demo Organisation' },
    invite_reminder_type: 'no-remind',
    fresh: false,
  }
  const log = async () => (await control('/__test/log').then((r) => r.json())).log
  const subscribed = (channel) =>
    waitFor(async () => (await control('/__test/subscriptions').then((r) => r.json())).channels.includes(channel), channel)

  // What the core does for the pages, played against the sandbox: the track list with the files
  // "on disk", and downloads with their progress. Media elements record what they were asked to play.
  const core = `
    const api = ${JSON.stringify(api)};
    const auth = { Authorization: 'Bearer demo-access-token' };
    window.__onDisk = new Set();
    window.__played = [];
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () { window.__played.push(this.src); return play.call(this).catch(() => {}); };
    window.__fake.handlers.stop_presence_detector = () => 'stopped';
    window.__fake.handlers.schedule_invite_reminder = ({ reminderType, days }) => 'scheduled ' + reminderType + ' ' + days;
    window.__fake.handlers.get_tracks = async () => {
      const reply = await (await fetch(api + '/api/v1/tracks', { headers: auth })).json();
      for (const t of reply.data) t.downloaded = window.__onDisk.has(t.filename);
      return reply;
    };
    window.__fake.handlers.download_track = async ({ trackId }) => {
      const { data } = await (await fetch(api + '/api/v1/track/' + trackId, { method: 'POST', headers: auth })).json();
      const reply = await fetch(data.url);
      const total = Number(reply.headers.get('content-length'));
      const reader = reply.body.getReader();
      let downloaded = 0;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        downloaded += value.length;
        window.__fake.fire('download-progress', { trackId, downloaded, total, percent: downloaded / total * 100 });
      }
      const name = new URL(data.url).pathname.split('/').pop();
      window.__onDisk.add(decodeURIComponent(name));
      return '/opt/velmora/audio/' + name;
    };`
  const openSignedIn = (path, options = {}) => open(path, { store: { ...signedIn, ...(options.store ?? {}) }, label: options.label ?? 'main' }, core)
  const played = (page) => page.evaluate(() => window.__played)

  await test('each seeded summary shows its words and plays its clip, after lifting the block', async () => {
    const clips = {
      9100: 'celebrate_0_0.wav', 9101: 'celebrate_0_40_1_3.wav', 9102: 'celebrate_0_40_2_3.wav', 9103: 'celebrate_0_40_3_3.wav',
      9104: 'celebrate_40_70_1_3.wav', 9105: 'celebrate_40_70_2_3.wav', 9106: 'celebrate_40_70_3_3.wav',
      9107: 'celebrate_70_100_1_3.wav', 9108: 'celebrate_70_100_2_3.wav', 9109: 'celebrate_70_100_3_3.wav',
    }
    const firstWords = {
      9100: 'You showed up today, and that matters. Some days are…',
      9103: 'All tasks done — even with low focus, you kept…',
      9108: 'Fantastic work today — your presence and focus were strong,…',
    }
    for (const [pid, clip] of Object.entries(clips)) {
      const page = await openSignedIn(`/session/celebrate/${pid}`)
      const summary = sandbox.db.celebrationCases[pid]
      await page.getByText(`+${summary.points} points!`).waitFor()
      await page.getByText(`You've earn ${summary.points} points for finishing all your tasks with presence score of ${summary.presence_score}`).waitFor()
      await page.getByText(`You expected focus & Flow score was : ${summary.target_score}`).waitFor()
      await waitFor(async () => (await played(page)).length, `the clip of ${CELEBRATION_CASES[pid].name}`)
      assert.deepEqual((await played(page)).map((src) => src.split('/').slice(-2).join('/')), [`sounds/${clip}`])
      const bubble = page.getByRole('button', { expanded: false })
      if (firstWords[pid]) assert.equal((await bubble.textContent()).trim(), firstWords[pid])
      assert.deepEqual((await calls(page, 'stop_pac_server')).length + (await calls(page, 'stop_mitm')).length + (await calls(page, 'disable_proxy')).length, 3)
      if (pid === '9108') {
        await bubble.click()
        await page.getByRole('button', { expanded: true }).waitFor()
        await screenshot(page, AREA, 'celebration')
      }
      await page.close()
    }
  })

  await test('a failed summary shows zeros and the first words, and plays nothing', async () => {
    const page = await openSignedIn('/session/celebrate/424242')
    await page.getByText('+0 points!').waitFor()
    await page.getByText(/^You showed up today, and that matters\./).waitFor()
    await page.waitForTimeout(300)
    assert.deepEqual(await played(page), [])
    await page.close()
  })

  await test('"Complete Session" sends complete, actual and data in order, returns to the lobby, and the unlock it earns pops up once', async () => {
    const { freshSession, participation } = focusSupport(env)
    const { pid } = await freshSession('Completed Focus')
    const presences = [{ pSessionId: pid, presence: [100, 80, null], attackIndex: 0, celebrateIndex: 2 }]
    const page = await openSignedIn(`/session/celebrate/${pid}`, { store: { presences } })
    await page.getByText(/^\+\d+ points!$/).waitFor()
    // Keeps the words of each pop-up as it comes in: one shows for 4 s from the moment the server
    // counts the session, which a loaded machine may have let pass by the time the lobby is up.
    await page.evaluate(() => {
      window.__popUps = []
      new MutationObserver((records) => {
        for (const r of records) {
          for (const n of r.addedNodes) {
            const card = n.nodeType === 1 && (n.matches('.unlock-card') ? n : n.querySelector('.unlock-card'))
            if (card) window.__popUps.push(card.textContent)
          }
        }
      }).observe(document.body, { childList: true, subtree: true })
    })
    await subscribed('private-user.7001.achievements')
    await page.locator('#actual-ffs').fill('9.5')
    await page.getByText('You actual rate : 9.5').waitFor()
    const before = (await log()).length
    await page.getByRole('button', { name: 'Complete Session' }).click()
    await page.waitForURL(/\/lobby$/)
    const sent = (await log()).slice(before).filter((l) => l.startsWith(`PUT /api/v1/scores/${pid}/`))
    assert.deepEqual(sent, [`PUT /api/v1/scores/${pid}/complete`, `PUT /api/v1/scores/${pid}/actual`, `PUT /api/v1/scores/${pid}/data`])
    const saved = (await participation(pid)).data
    assert.deepEqual([saved.actual_score, saved.presence_entry], [9.5, presences[0]])
    // Ten sessions attended: the first attendance badge.
    const [shown] = await waitFor(() => page.evaluate(() => window.__popUps.length && window.__popUps), 'the unlock to pop up')
    assert.match(shown, /Achievement Unlocked.*Attend 10 Tarnwick sessions\./)
    await screenshot(page, AREA, 'achievement-unlocked')
    // The same unlock told again, while it shows and after it has gone, pops up no more.
    const event = sandbox.db.achievements.find((a) => a.id === 'att-10')
    const again = () => push('private-user.7001.achievements', 'achievement.unlocked', { id: 'att-10', title: event.title, description: event.description, category: 'attendance', has_badge: true, badge_tier: 1, badge_name: 'Committed', unlocked_at: event.unlocked_at })
    assert.equal(again(), 1)
    await page.getByText('Achievement Unlocked').waitFor({ state: 'hidden', timeout: 6000 })
    assert.equal(again(), 1)
    await page.waitForTimeout(1000)
    assert.equal(await page.getByText('Achievement Unlocked').count(), 0)
    assert.equal(await page.evaluate(() => window.__popUps.length), 1)
    await page.close()
  })

  await test('the points the celebration shows are the ones the history lists, and the dashboard\'s total grows by them', async () => {
    const { freshSession, call } = focusSupport(env)
    const { id, pid } = await freshSession('Six Points Focus', { duration: 6 })
    const { data: task } = await call('/api/v1/tasks', { method: 'POST', body: JSON.stringify({ context: 'Send the notes', session_id: id }) })
    await call(`/api/v1/tasks/${task.id}`, { method: 'PUT', body: JSON.stringify({ is_completed: true }) })
    const total = (await call('/api/v1/user')).data.ffs
    const page = await openSignedIn(`/session/celebrate/${pid}`)
    const heading = page.getByText(/^\+\d+ points!$/)
    await heading.waitFor()
    const points = Number((await heading.textContent()).match(/\d+/)[0])
    assert.ok(points > 0)
    await page.getByRole('button', { name: 'Complete Session' }).click()
    await page.waitForURL(/\/lobby$/)
    await page.getByRole('button', { name: 'Back' }).click()
    await page.waitForURL(/\/main$/)
    await page.getByText(`${total + points} FFS`).waitFor()
    // The newest row is this session's.
    const row = page.locator('.history tbody tr').first()
    await row.getByText('6 mins').waitFor()
    assert.equal((await row.locator('td').nth(3).textContent()).trim(), String(points))
    await page.close()
  })

  await test('a refused completion settles the button and says why', async () => {
    const page = await openSignedIn('/session/celebrate/9199')
    const button = page.getByRole('button', { name: 'Complete Session' })
    await button.click()
    await page.getByText('This session cannot be completed yet.').waitFor()
    await waitFor(async () => !(await button.isDisabled()), 'the button to settle')
    assert.match(page.url(), /\/session\/celebrate\/9199$/)
    await page.close()
  })

  await test('a pushed reaction floats up and goes', async () => {
    const page = await openSignedIn('/session/celebrate/9109')
    await page.getByText(`+${sandbox.db.celebrationCases[9109].points} points!`).waitFor()
    await subscribed('private-celebrate.user.7001')
    // A reaction lives 3 s: what it shows and where it has risen to 600 ms in are taken in the page
    // (its own timer ends it later than that one), as two looks from here may lie further apart
    // than its life on a loaded machine.
    await page.evaluate(() => {
      new MutationObserver((records, observer) => {
        for (const r of records) {
          for (const n of r.addedNodes) {
            if (n.nodeType !== 1 || !n.matches('.floating') || !n.textContent.includes('Z')) continue
            observer.disconnect()
            setTimeout(() => (window.__floated = { text: n.textContent.replace(/\s/g, ''), y: n.getBoundingClientRect().y }), 600)
          }
        }
      }).observe(document.body, { childList: true, subtree: true })
    })
    push('private-celebrate.user.7001', 'reaction.received', { reaction: 'like', avatar: '', initial: 'Z' })
    const floated = await waitFor(() => page.evaluate(() => window.__floated), 'the reaction to come in')
    assert.equal(floated.text, 'Z👍')
    assert.ok(floated.y > 0 && floated.y < 720, `the reaction is on the page: ${JSON.stringify(floated)}`)
    await screenshot(page, AREA, 'reaction')
    await page.locator('.floating', { hasText: 'Z' }).waitFor({ state: 'detached', timeout: 5000 })
    await page.close()
  })

  await test('twenty ranks: podium, your place, open slot and a pager of three pages', async () => {
    const page = await openSignedIn('/ranking')
    await page.getByText('Top 3 Performers').waitFor()
    await page.getByText('Ranks 4 – 8').waitFor()
    await page.getByText('Your Rank').waitFor()
    await page.getByText('Page 1 of 3').waitFor()
    const ranks = await page.locator('.rank-table tbody tr').evaluateAll((rows) => rows.map((r) => r.querySelector('.rank')?.textContent?.trim()))
    assert.deepEqual(ranks, ['4', '6', '7', '8', '9'])
    await page.getByText('Open slot').waitFor()
    await screenshot(page, AREA, 'ranking')
    await page.locator('.rank-table tbody tr').first().locator('button').click()
    await page.getByRole('dialog', { name: 'Dev Dara' }).getByText('Rank #4').waitFor()
    await screenshot(page, AREA, 'ranking-profile')
    await page.getByRole('button', { name: 'Next page' }).click()
    await page.getByText('Page 2 of 3').waitFor()
    await page.getByText('Ranks 9 – 16').waitFor()
    await page.getByRole('button', { name: 'Last page' }).click()
    await page.getByText('Page 3 of 3').waitFor()
    assert.equal(await page.getByRole('button', { name: 'Next page' }).isDisabled(), true)
    const asked = (await log()).filter((l) => l.startsWith('GET /api/v1/ranking'))
    assert.ok(asked.length >= 3)
    await page.close()
  })

  await test('a thin week stacks with an open slot; Custom without a month changes nothing', async () => {
    const page = await openSignedIn('/ranking')
    await page.getByText('Top 3 Performers').waitFor()
    await page.getByRole('button', { name: 'This Week' }).click()
    await page.getByText('The competition is heating up! Invite a 3rd teammate.').waitFor()
    await page.getByText('Not yet claimed').first().waitFor()
    await page.getByText('Sessions completed', { exact: true }).waitFor()
    await screenshot(page, AREA, 'ranking-stacked')
    const before = (await log()).length
    await page.getByRole('button', { name: 'Custom' }).click()
    await page.getByRole('dialog', { name: 'Choose a month' }).waitFor()
    await page.locator('h1').click()
    await page.getByRole('dialog', { name: 'Choose a month' }).waitFor({ state: 'detached' })
    assert.match(await page.getByRole('button', { name: 'This Week' }).getAttribute('class'), /active/)
    assert.equal((await log()).slice(before).filter((l) => l.startsWith('GET /api/v1/ranking')).length, 0)
    // A month long past has no rankings.
    await page.getByRole('button', { name: 'Custom' }).click()
    await page.getByRole('button', { name: 'Previous year' }).click()
    await page.getByRole('button', { name: 'Jan' }).click()
    await page.getByText('No rankings yet').waitFor()
    await page.getByRole('button', { name: `January ${new Date().getFullYear() - 1}` }).waitFor()
    await screenshot(page, AREA, 'ranking-empty')
    await page.close()
  })

  await test('the leaderboard offers the invitation; "Done" stores the answer before scheduling it', async () => {
    const page = await openSignedIn('/ranking')
    await page.getByRole('button', { name: 'Invite' }).click()
    await page.getByText('Invite friends to join you').waitFor()
    assert.equal(await page.getByLabel('Invite link').inputValue(), `${api}/referral/DANA-7001-FOCUS`)
    await page.getByPlaceholder('Enter email address').fill('ari@example.test')
    await page.getByPlaceholder('Enter email address').press('Enter')
    await page.getByRole('button', { name: 'Send Invite' }).click()
    await page.getByText('Invites sent successfully!').waitFor()
    assert.deepEqual(sandbox.db.invitations, ['ari@example.test'])
    await screenshot(page, AREA, 'invite')
    await page.getByLabel('Days', { exact: true }).selectOption('14')
    await page.getByRole('button', { name: 'Done' }).click()
    await page.getByText('Invite friends to join you').waitFor({ state: 'detached' })
    assert.deepEqual(await calls(page, 'schedule_invite_reminder'), [{ reminderType: 'remind', days: 14 }])
    const order = (await page.evaluate(() => window.__fake.calls.map((c) => c.cmd + (c.args.key ? ' ' + c.args.key : ''))))
    const at = (x) => order.lastIndexOf(x)
    assert.ok(at('plugin:store|set invite_reminder_days') < at('schedule_invite_reminder'))
    assert.deepEqual(await page.evaluate(() => [window.__fake.store.get('invite_reminder_type'), window.__fake.store.get('invite_reminder_days')]), ['remind', 14])
    await page.close()
  })

  await test('achievements: figures, showcase, timeline, and the rank and title tab', async () => {
    const page = await openSignedIn('/achievement')
    await page.getByText('Badges Earned').waitFor()
    await page.getByText('Overall Progress').waitFor()
    await page.getByText('320 / 750 min  (5.3 / 12.5 hrs)').waitFor()
    await page.getByText('2/5 completed').first().waitFor()
    await page.waitForTimeout(1500) // the timeline slides in
    await screenshot(page, AREA, 'achievements')
    await page.getByRole('tab', { name: 'Rank & Titles' }).click()
    await page.getByText('64% / 100%').waitFor()
    await page.waitForTimeout(1500)
    await screenshot(page, AREA, 'achievements-rank')
    await page.close()
  })

  await test('the mini window: countdown, tasks, and the music remote with a download', async () => {
    const page = await openSignedIn('/mini/2', { label: 'mini' })
    await page.setViewportSize({ width: 336, height: 155 })
    await page.getByText('Timer', { exact: true }).waitFor()
    await page.getByText('Presence Score').waitFor()
    await screenshot(page, AREA, 'mini-session')
    await page.evaluate(() => window.__fake.fire('timer-tick', { remaining: 5400 }))
    await page.getByText('90:00').waitFor()
    await page.getByRole('tab', { name: 'Tasks' }).click()
    await page.getByText('Review pull requests').waitFor()
    await screenshot(page, AREA, 'mini-tasks')
    await page.getByRole('tab', { name: 'Music' }).click()
    await page.getByText('Calm Waves').waitFor()
    await screenshot(page, AREA, 'mini-music-controls')
    assert.deepEqual((await page.evaluate(() => window.__fake.emitted)).filter((e) => e.event === 'music-status-request').map((e) => e.target), ['main'])
    await page.getByRole('button', { name: 'Track list' }).click()
    await page.getByRole('button', { name: 'Download' }).first().click()
    await page.getByRole('button', { name: 'Play' }).first().waitFor()
    await page.getByRole('button', { name: 'Play' }).first().click()
    const controls = (await page.evaluate(() => window.__fake.emitted)).filter((e) => e.event === 'music-control')
    assert.deepEqual(controls, [{ target: 'main', event: 'music-control', payload: { type: 'play', id: 1 } }])
    // The main window reports what it plays.
    await page.evaluate(() => {
      window.__fake.fire('music-status', { playingId: 1, repeat: 'all', paused: false })
      window.__fake.fire('music-progress', { currentTime: 5, duration: 24 })
    })
    await page.getByText('0:05 / 0:24').waitFor()
    await screenshot(page, AREA, 'mini-music')
    await page.close()
  })

  await test('the session page hands over to the celebration once the phase change is taken, and plays what the mini window asks', async () => {
    const { call, freshSession, openSession, log: focusLog } = focusSupport(env)
    const { id, pid } = await freshSession('Into The Celebration')
    await call(`/api/v1/sessions/${id}/tasks`, { method: 'POST', body: JSON.stringify({ id: [11] }) })
    // The page keeps its presence record in the store's entry for this participation.
    const page = await openSession(context, id, { presences: [{ pSessionId: pid, presence: [], attackIndex: 0 }] }, core)
    await page.getByText('Attack Phase').first().waitFor()

    // The session page's Music tab is the player; a control of the mini window plays in this window.
    await page.getByRole('tab', { name: 'Music' }).click()
    await page.getByText('Music library is empty').waitFor()
    await page.evaluate(() => window.__fake.fire('music-control', { type: 'play', id: 2 }))
    await waitFor(async () => (await played(page)).some((src) => src.endsWith('/audio/rain-study.wav')), 'the track the mini window chose')
    const status = (await page.evaluate(() => window.__fake.emitted)).filter((e) => e.event === 'music-status')
    assert.deepEqual(status.at(-1), { target: 'mini', event: 'music-status', payload: { playingId: 2, repeat: 'off', paused: false } })
    await screenshot(page, AREA, 'session-music')
    await page.getByRole('tab', { name: 'Timer' }).click()

    await page.evaluate(() => {
      clearInterval(window.__countdown)
      window.__fake.fire('timer-tick', { remaining: 290 })
    })
    const before = (await focusLog()).length
    await page.getByRole('button', { name: 'Enter Celebrate Phase' }).click()
    await page.waitForURL(new RegExp(`/session/celebrate/${pid}$`))
    await page.getByText('+0 points!').waitFor()
    await page.getByText(/^You showed up today, and that matters\./).waitFor()
    const sent = (await focusLog()).slice(before)
    const phase = sent.indexOf(`PUT /api/v1/scores/${pid}/phase`)
    assert.ok(phase >= 0 && phase < sent.indexOf(`GET /api/v1/scores/${pid}/summary`), sent.join(', '))
    const entry = await page.evaluate(async (p) => (await window.__fake.store.get('presences'))?.find((e) => e.pSessionId === p), pid)
    // The slot of the moment of entry: 290 s before the end of an hour's presence, in slots of 5 s.
    assert.equal(entry?.celebrateIndex, (3600 - 290) / 5)
    await page.close()
  })
}
