// The dashboard, the account page, the settings dialog with every tab, the title bar and the FAQ,
// against the sandbox with a signed-in demo user.
import assert from 'node:assert/strict'

const AREA = 'dashboard'
const PNG = Buffer.from(
  '89504e470d0a1a0a0000000d4948445200000001000000010806000000' + '1f15c4890000000d49444154789c63f8cfc0f01f0005000201' + 'e5a7e4d40000000049454e44ae426082',
  'hex',
)

export default async function ({ test, api, sandbox, open, calls, waitFor, screenshot, control }) {
  const { db } = sandbox
  const signedIn = (extra = {}) => ({
    store: {
      is_camera_allowed: true,
      corvanti_access_token: 'demo-access-token',
      user: db.accountUser,
      organization: { id: db.org.id, name: db.org.name },
      // The invitation question was answered before; its dialog stays closed.
      invite_reminder_type: 'no-remind',
      ...extra,
    },
  })
  const logOf = async () => (await control('/__test/log').then((r) => r.json())).log
  /** Opens a settings tab through the title bar. */
  async function settingsTab(page, label) {
    await page.getByRole('button', { name: 'Settings' }).click()
    await page.locator('.settings-menu').getByRole('tab', { name: label, exact: true }).click()
  }

  await test('the dashboard shows the greeting, the user card and the paged history', async () => {
    const page = await open('/main', signedIn())
    await page.getByRole('heading', { name: /^Good (morning|afternoon|evening), Dana!$/ }).waitFor()
    await page.getByText('Dana Demo').first().waitFor()
    await page.getByText('Product Designer').first().waitFor()
    await page.getByText('60450 FFS').waitFor()
    await page.getByText('2nd').waitFor()
    await page.getByText('42%').waitFor()
    await page.getByText('Quick Start').waitFor()
    await page.getByText('Task Starter').first().waitFor()
    // Three rows a page; the pager reads the server's paging.
    const rows = page.locator('.history tbody tr')
    await waitFor(async () => (await rows.count()) === 3, 'three history rows')
    const total = (await fetch(`${api}/api/v1/history?per_page=3`, { headers: { Authorization: 'Bearer demo-access-token' } }).then((r) => r.json())).meta.pagination.total
    await page.getByText(`Page 1 of ${Math.ceil(total / 3)}`).waitFor()
    // The level's rank picture, the title's picture and the ranking's count of earned achievements.
    const rankPicture = page.locator('.pills img.ffs-badge')
    assert.equal(await rankPicture.getAttribute('data-level'), 'Proficient')
    assert.match(decodeURIComponent(await rankPicture.getAttribute('src')), /id='rank-proficient-g'/)
    assert.match(decodeURIComponent(await page.locator('.title-pill img').getAttribute('src')), /id='title-task-starter-g'/)
    const unlocked = db.achievements.filter((a) => a.is_unlocked || a.unlocked || a.isUnlocked).length
    assert.notEqual(unlocked, db.productUser.achievement_earned, 'the count shown must be the ranking\'s, not the user\'s')
    await page.getByText(`${unlocked} Earned`).waitFor()
    assert.ok((await logOf()).includes('GET /api/v1/ranking/achievement_earned'))
    await waitFor(() => page.evaluate(() => [...document.images].every((i) => i.complete && i.naturalWidth > 0)), 'every picture loaded')
    await screenshot(page, AREA, 'dashboard')
    await page.getByRole('button', { name: 'Next page' }).click()
    await page.getByText(`Page 2 of ${Math.ceil(total / 3)}`).waitFor()
    assert.ok((await logOf()).filter((l) => l === 'GET /api/v1/history').length >= 2)
    assert.equal(await page.locator('.history .presence').count(), 3)
    await page.locator('.title-bar').waitFor()
    await screenshot(page, AREA, 'dashboard-history-page-2')
    await page.close()
  })

  await test('the badge tab shows a card per badge category that opens into its tiers', async () => {
    const page = await open('/main', signedIn())
    await page.getByRole('tab', { name: 'Achievements' }).click()
    const cards = page.locator('.achievements-tab .card')
    await waitFor(async () => (await cards.count()) === 4, 'four badge cards')
    assert.deepEqual(await cards.locator('.label').allTextContents(), ['Attendance', 'Tasks', 'Focus', 'Streak'])
    await screenshot(page, AREA, 'dashboard-achievements')
    await cards.filter({ hasText: 'Tasks' }).click()
    await page.getByRole('button', { name: 'Back' }).waitFor()
    assert.equal(await page.locator('.achievements-tab .tier').count(), 5)
    await screenshot(page, AREA, 'dashboard-achievements-tasks')
    await page.getByRole('button', { name: 'Back' }).click()
    await waitFor(async () => (await cards.count()) === 4, 'back to the cards')
    await page.close()
  })

  await test('the music button opens the music library with the server\'s tracks', async () => {
    // The core lists the server's tracks; the first one is on disk.
    const core = `window.__fake.handlers.get_tracks = async () => {
      const reply = await (await fetch(${JSON.stringify(api)} + '/api/v1/tracks', { headers: { Authorization: 'Bearer demo-access-token' } })).json();
      for (const t of reply.data) t.downloaded = t.id === ${db.tracks[0].id};
      return reply;
    };`
    const page = await open('/main', signedIn(), core)
    await page.getByRole('button', { name: 'Music', exact: true }).click()
    const library = page.locator('.library')
    await library.getByRole('tab', { name: 'Library' }).waitFor()
    for (const t of db.tracks) await library.getByText(t.title, { exact: true }).waitFor()
    await screenshot(page, AREA, 'music-library')
    await library.getByRole('tab', { name: 'My Music' }).click()
    await waitFor(async () => (await library.locator('.tracks li').count()) === 1, 'only the track on disk')
    await library.getByText(db.tracks[0].title, { exact: true }).waitFor()
    await library.getByRole('button', { name: 'Play' }).waitFor()
    await page.close()
  })

  await test('titles: the selector equips an unlocked title and removes it again', async () => {
    const page = await open('/main', signedIn())
    await page.getByRole('button', { name: 'Select Title' }).click()
    await page.getByText('Select Title').waitFor()
    await page.getByRole('button', { name: /Getting Started/ }).waitFor()
    await screenshot(page, AREA, 'title-selector')
    await page.getByRole('button', { name: /Getting Started/ }).click()
    await page.getByText('Title equipped!').waitFor()
    assert.equal(db.equippedTitleId, 'title-getting-started')
    await page.locator('.current').getByRole('button', { name: 'Remove' }).click()
    await page.getByText('Title removed.').waitFor()
    assert.equal(db.equippedTitleId, null)
    // A locked title without a description shows its target and unit.
    await page.getByRole('button', { name: /Task Slayer/ }).getByText('tasks').waitFor()
    await page.close()
  })

  await test('quick start creates a running session and opens it', async () => {
    const page = await open('/main', signedIn({ websites: db.websites, blocker_presets: 'preset' }))
    await page.getByRole('button', { name: 'Quick Start' }).click()
    await page.getByText('Start Session with Quick Start Settings?').waitFor()
    await screenshot(page, AREA, 'quick-start-confirmation')
    const before = db.sessions.length
    await page.getByRole('button', { name: 'Confirm' }).click()
    await page.waitForURL(/\/session\/\d+$/)
    const created = db.sessions.at(-1)
    assert.equal(db.sessions.length, before + 1)
    assert.equal(new URL(page.url()).pathname, `/session/${created.id}`)
    assert.equal(created.name, 'Quick Start Session')
    assert.equal(created.status, 'ongoing')
    await page.close()
  })

  await test('the account page: profile, time zone, notifications shown as text, avatar upload', async () => {
    const page = await open('/account', signedIn())
    await page.getByText('Profile Information').waitFor()
    await page.getByText('dana@example.test').waitFor()
    await screenshot(page, AREA, 'account-profile')
    // A time zone is saved on the server.
    await page.locator('.zones .vdropdown-control').click()
    await page.getByRole('option', { name: 'GMT+09:00 - Tokyo' }).click()
    await page.getByText('Changes has been saved.').waitFor()
    assert.equal(db.productUser.timezone, 'Asia/Tokyo')
    // A refused upload says so and leaves no picture that was never saved.
    const input = page.locator('.uploader input[type=file]')
    await input.setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('not a picture') })
    await page.getByText(/The picture could not be uploaded/).waitFor()
    assert.match(await page.locator('.uploader img').getAttribute('src'), /avatar.*\.svg|^data:image\/svg/)
    await input.setInputFiles({ name: 'me.png', mimeType: 'image/png', buffer: PNG })
    await page.getByText('File has been uploaded successfully.').waitFor()
    await waitFor(async () => (await page.locator('.uploader img').getAttribute('src'))?.startsWith('data:image/png'), 'the uploaded picture')
    assert.ok(db.productUser.avatar.startsWith('data:image/png;base64,'))
    await page.getByRole('tab', { name: 'Notifications' }).click()
    await page.getByText('Display recent notification and activities.').waitFor()
    await page.getByText('Bo Baker removed "Old Sprint" <b>(deleted)</b>.').waitFor()
    await page.getByRole('button', { name: 'Accept' }).waitFor()
    await page.getByRole('button', { name: 'Update Now' }).waitFor()
    assert.equal(await page.locator('.notifications b').count(), 0)
    await screenshot(page, AREA, 'account-notifications')
    await page.getByRole('button', { name: 'Accept' }).click()
    await page.getByText('Accept Session Invitation?').waitFor()
    await page.getByRole('button', { name: 'Confirm' }).click()
    await page.getByText('Session accepted successfully.').waitFor()
    assert.ok(db.sessions.find((s) => s.id === 5).booked_ids.includes(db.productUser.user_id))
    const opened = (await calls(page, 'plugin:opener|open_url')).map((c) => c.url)
    assert.ok(opened.some((u) => u.includes('/calendar/0/deeplink/compose?subject=Afternoon%20Deep%20Work')))
    await page.close()
  })

  await test('settings: every tab signed in, and the general tab signed out', async () => {
    const page = await open('/main', signedIn())
    for (const [label, marker, name] of [
      ['General', 'Launch on Startup', 'settings-general'],
      ['Account', 'My Account', 'settings-account'],
      ['Integration', 'MS Teams', 'settings-integration'],
      ['Appearance', 'Dark Mode', 'settings-appearance'],
      ['Web Blocker', 'Update list', 'settings-web-blocker'],
      ['AI Agent', 'Available Models', 'settings-ai-agent'],
      ['Support', 'Submit Support Ticket', 'settings-support'],
      ['About', 'Other Information', 'settings-about'],
    ]) {
      await settingsTab(page, label)
      await page.getByText(marker, { exact: true }).first().waitFor()
      if (label === 'AI Agent') await page.getByText('Tiny Coach').waitFor()
      if (label === 'About') await page.getByText('Up to date').waitFor()
      await screenshot(page, AREA, name)
      await page.keyboard.press('Escape')
    }
    await page.close()
    const out = await open('/', { store: { is_camera_allowed: true } })
    await out.getByText('Welcome To Velmora').waitFor()
    await out.getByRole('button', { name: 'Settings' }).click()
    // The dialog is fetched on its first use: its tabs are read once it shows.
    await out.locator('.settings-menu button').first().waitFor()
    const tabs = await out.locator('.settings-menu button').allTextContents()
    assert.deepEqual(tabs.map((t) => t.trim()), ['General', 'Appearance', 'About'])
    assert.equal(await out.getByText('Enable Quick Start').count(), 0)
    assert.equal(await out.getByRole('button', { name: 'Support' }).count(), 0)
    await screenshot(out, AREA, 'settings-signed-out')
    await out.close()
  })

  await test('quick-start settings: Cancel keeps the stored settings, Save Changes writes them', async () => {
    const page = await open('/main', signedIn())
    await settingsTab(page, 'General')
    await page.getByRole('button', { name: 'Quick Start Settings' }).click()
    const name = page.getByPlaceholder('e.g Deep Focus Session')
    await name.fill('Never saved')
    await screenshot(page, AREA, 'quick-start-step-1')
    await page.getByRole('button', { name: 'Cancel' }).click()
    await page.getByRole('button', { name: 'Quick Start Settings' }).click()
    assert.equal(await name.inputValue(), 'Quick Start Session')
    await name.fill('Writing block')
    await page.getByRole('button', { name: 'Next', exact: true }).click()
    await page.getByText('AI Facilitator').waitFor()
    await screenshot(page, AREA, 'quick-start-step-2')
    await page.getByRole('button', { name: 'Save Changes' }).click()
    await page.getByText('Changes has been saved.').waitFor()
    const stored = await page.evaluate(() => window.__fake.saved.quick_start)
    assert.equal(stored.name, 'Writing block')
    assert.equal(stored.is_public, 1)
    await page.close()
  })

  await test('Escape closes only the dialog in front: the quick-start settings, then the settings under them', async () => {
    const page = await open('/main', signedIn())
    await settingsTab(page, 'General')
    await page.getByRole('button', { name: 'Quick Start Settings' }).click()
    const settings = page.getByRole('dialog', { name: 'Settings', exact: true })
    const quickStart = page.getByRole('dialog', { name: 'Quick Start Settings' })
    await quickStart.getByPlaceholder('e.g Deep Focus Session').fill('Not yet saved')
    await page.keyboard.press('Escape')
    await quickStart.waitFor({ state: 'detached' })
    // The settings stay as they were, on their tab.
    await settings.getByText('Launch on Startup').waitFor()
    await page.waitForTimeout(200)
    assert.equal(await settings.count(), 1)
    await page.keyboard.press('Escape')
    await settings.waitFor({ state: 'detached' })
    await page.close()
  })

  await test('web blocker: "Update list" fills the tab with the server\'s groups', async () => {
    const page = await open('/main', signedIn())
    await settingsTab(page, 'Web Blocker')
    await page.getByRole('button', { name: 'Update list' }).click()
    await page.getByText('Website list has been updated.').waitFor()
    await page.getByRole('button', { name: /Social Media/ }).click()
    await page.getByText('Instagram').waitFor()
    await page.getByRole('button', { name: /Cryptocurrency/ }).waitFor()
    const stored = await page.evaluate(() => window.__fake.saved.websites)
    assert.equal(stored.length, db.websites.length)
    await screenshot(page, AREA, 'settings-web-blocker-filled')
    await page.close()
  })

  await test('integration: Connect opens Slack\'s authorization and the token event connects', async () => {
    const page = await open('/main', signedIn(), `window.__fake.handlers.open_slack_oauth = () => 'Opened Slack OAuth';`)
    await settingsTab(page, 'Integration')
    await page.getByRole('button', { name: 'Connect' }).first().click()
    const [oauth] = await waitFor(() => calls(page, 'open_slack_oauth').then((c) => c.length && c), 'the Slack authorization')
    assert.equal(oauth.redirectUri, `${api}/api/v1/callback/slack`)
    assert.equal(oauth.userScope, 'users:write')
    await page.evaluate(() => window.__fake.fire('slack-token-updated', null))
    await page.getByText('Slack has been integrated').waitFor()
    await page.getByRole('button', { name: 'Disconnect' }).waitFor()
    await page.close()
  })

  await test('AI agent: a model downloaded from the sandbox turns the coach on', async () => {
    // The core's download, played against the sandbox: model information, both files, progress.
    const core = `
      const folders = new Set();
      window.__fake.handlers.get_downloaded_models = () => [...folders];
      window.__fake.handlers.download_model = async ({ modelId }) => {
        const s = window.__fake.bridge.services;
        const r = await fetch(s.apiUrl + '/api/v1/models/' + modelId, { method: 'POST', headers: { Authorization: 'Bearer demo-access-token' } });
        if (!r.ok) throw 'Model not found (404). The requested model may not exist.';
        const { data } = await r.json();
        for (const [step, url, fileType] of [[1, data.tokenizer, 'tokenizer'], [2, data.url, 'model']]) {
          const bytes = (await (await fetch(url)).arrayBuffer()).byteLength;
          window.__fake.fire('model-download-progress', { modelId, fileType, downloaded: bytes, total: bytes, downloadedMB: '0.01', totalMB: '0.01', step, totalSteps: 2, percent: step * 50 });
          await new Promise((r) => setTimeout(r, 400));
        }
        folders.add(data.filename.split('/')[0]);
        return '/models/' + data.filename.split('/')[0];
      };`
    const page = await open('/main', signedIn(), core)
    await settingsTab(page, 'AI Agent')
    await page.getByText('Not Installed').first().waitFor()
    await page.getByRole('switch', { name: 'AI Agent' }).click()
    await page.getByText('Enable AI Agent').waitFor()
    await screenshot(page, AREA, 'ai-agent-enable')
    await page.getByRole('button', { name: 'Download & Enable' }).click()
    await page.getByText(/Downloading (tokenizer|model)/).waitFor()
    await screenshot(page, AREA, 'ai-agent-download')
    await page.getByText('Active').waitFor()
    const saved = await page.evaluate(() => window.__fake.saved)
    assert.equal(saved.ai_enabled, true)
    assert.equal(saved.ai_active_model, 'tiny-coach/tiny-coach.gguf')
    assert.equal(await page.getByRole('switch', { name: 'AI Agent' }).getAttribute('aria-checked'), 'true')
    await screenshot(page, AREA, 'ai-agent-downloaded')
    // The title bar shows the coach.
    await page.keyboard.press('Escape')
    await page.getByLabel('Ai Enabled').waitFor()
    await page.close()
  })

  await test('support: a ticket is sent with its pictures as images[i]; tickets and replies are text', async () => {
    const page = await open('/main', signedIn())
    await page.getByRole('button', { name: 'Support' }).click()
    await page.getByText('Contact Support').waitFor()
    await page.getByPlaceholder('Brief description of the issue').fill('Screens freeze')
    await page.getByPlaceholder('Please provide detailed information...').fill('First line\nSecond line')
    await page.locator('input[data-test=attachments]').setInputFiles([
      { name: 'one.png', mimeType: 'image/png', buffer: PNG },
      { name: 'spec.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4') },
      { name: 'two.png', mimeType: 'image/png', buffer: PNG },
    ])
    await page.getByText('Uploaded Files (2)').waitFor()
    await screenshot(page, AREA, 'support-form')
    await page.getByRole('button', { name: 'Submit Support Ticket' }).click()
    await page.getByText('Your support ticket has been submitted successfully!').waitFor()
    const ticket = db.support[0]
    assert.equal(ticket.subject, 'Screens freeze')
    // Multipart bodies carry line breaks as CR LF.
    assert.equal(ticket.description.replace(/\r\n/g, '\n'), 'First line\nSecond line')
    assert.equal(ticket.images.length, 2)
    await page.getByRole('tab', { name: 'My Tickets' }).click()
    await page.getByRole('heading', { name: ticket.reference_id }).waitFor()
    await screenshot(page, AREA, 'support-tickets')
    await page.getByRole('heading', { name: 'VLM-1042' }).click()
    await page.getByText('in_progress').waitFor()
    await page.getByText('<script>alert(1)</script> is what the log showed.', { exact: false }).waitFor()
    await page.getByText('Support Team').waitFor()
    assert.equal(await page.locator('.ticket-detail script').count(), 0)
    await page.getByPlaceholder('Type your reply...').fill('Here is the log.')
    await page.getByRole('button', { name: 'Send reply' }).click()
    await page.getByText('Here is the log.').waitFor()
    await screenshot(page, AREA, 'support-ticket-detail')
    await page.getByRole('button', { name: 'Back' }).click()
    await page.getByRole('heading', { name: 'VLM-1044' }).click()
    await page.getByText('Attachment 2').click()
    const opened = await waitFor(() => calls(page, 'plugin:opener|open_url').then((c) => c.length && c), 'the attachment to open')
    assert.match(opened.at(-1).url, /\/files\/support\/VLM-1044\/1$/)
    await page.close()
  })

  await test('title bar: FAQ search, window buttons and the organization picker', async () => {
    const page = await open('/main', signedIn())
    await page.getByRole('button', { name: 'FAQ' }).click()
    await page.getByPlaceholder('Search questions...').fill('clock')
    await page.getByText('Why did I get a "Failed to start session" error when my clock is off?').waitFor()
    assert.equal(await page.locator('.faq-entry').count(), 2)
    await page.getByPlaceholder('Search questions...').fill('PAC')
    await page.getByText('How does the Website Blocker work?').click()
    await page.getByText(/uses a local PAC proxy/).waitFor()
    await screenshot(page, AREA, 'faq')
    await page.getByRole('button', { name: 'Close', exact: true }).last().click()
    await page.locator('#win-minimize').click()
    await page.locator('#win-maximize').click()
    await page.locator('#win-close').click()
    await waitFor(async () => (await calls(page, 'plugin:window|hide')).some((a) => a.label === 'main'), 'the close button to hide main')
    assert.equal((await calls(page, 'plugin:window|minimize')).length, 1)
    assert.equal((await calls(page, 'plugin:window|maximize')).length, 1)
    await page.getByRole('button', { name: 'Select Organization' }).click()
    await page.getByText('Select Organization').waitFor()
    await screenshot(page, AREA, 'organization-picker')
    await page.getByRole('button', { name: 'Side Project' }).click()
    await page.locator('.org-name', { hasText: 'Side Project' }).waitFor()
    assert.deepEqual(await page.evaluate(() => window.__fake.saved.organization), { id: 13, name: 'Side Project' })
    await page.close()
  })
}
