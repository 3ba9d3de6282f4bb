// Slow steps say they are at work, take no second press and settle, with an error where they
// fail: the certificate's "Install", the session page's loading, "Start Breathing Exercise",
// "Get Started" in the lobby and the mini window's button.
import assert from 'node:assert/strict'
import { focusSupport } from './focus-support.mjs'

export default async function (env) {
  const { open, calls, waitFor } = env
  const { test, freshSession, openSession, call, log } = focusSupport(env)
  const account = env.sandbox.db.accountUser
  const signedIn = () => ({
    store: { is_camera_allowed: true, corvanti_access_token: 'demo-access-token', user: account, organization: account.organizations[0], invite_reminder_type: 'no-remind', fresh: false },
  })
  /** Page-side code that holds every call of `cmd` until the test ends it: window.__end(<answer>) or window.__fail(<error>). */
  const holding = (cmd) => `
    window.__held = 0;
    window.__fake.handlers[${JSON.stringify(cmd)}] = () => new Promise((resolve, reject) => {
      window.__held++;
      window.__end = resolve;
      window.__fail = reject;
    });`

  await test('"Install" shows it is at work while the certificate tool runs, takes no second press and settles both ways', async () => {
    const page = await open('/permission', { store: { is_camera_allowed: true } },
      `window.__fake.handlers.check_certificate = () => 'NOT_OK';${holding('install_certificate')}`)
    await page.getByText('Permission Granted').waitFor()
    const button = page.locator('.actions button').first()
    await button.click()
    await button.getByText('loading ...').waitFor()
    assert.equal(await button.isDisabled(), true)
    await button.click({ force: true })
    assert.equal(await page.evaluate(() => window.__held), 1, 'one installation under way')
    await page.evaluate(() => window.__fail('declined'))
    await page.getByText('Installation cancelled or Password Mismatch').waitFor()
    await page.getByRole('button', { name: 'Install' }).and(page.locator(':enabled')).waitFor()
    await page.getByRole('button', { name: 'Install' }).click()
    await button.getByText('loading ...').waitFor()
    await page.evaluate(() => window.__end('OK'))
    await page.locator('[data-test=certificate-status]').getByText('Installed').waitFor()
    await page.close()
  })

  await test('the session page names the step it waits for while it loads, and says so when the website blocker cannot start', async () => {
    const { id } = await freshSession('Slow Start', { website_blocker_enabled: true, website_blocker: { mode: 'custom', category: ['custom'], urls: ['news.example'] } })
    // The session's own request is held on its way, as from a slow server.
    let release
    const held = new Promise((r) => (release = r))
    const request = `**/api/v1/sessions/${id}`
    await env.context.route(request, async (route) => {
      await held
      await route.continue()
    })
    const session = await openSession(env.context, id, {}, holding('is_pac_server_running'))
    const step = session.getByRole('status').filter({ hasText: /…$/ })
    await session.getByText('Loading session…').waitFor()
    release()
    await session.getByText('Starting the website blocker…').waitFor()
    assert.equal(await step.count(), 1)
    await session.evaluate(() => window.__fail('the PAC server state is unknown'))
    await session.getByText('The website blocker could not be started.').waitFor()
    await session.getByText('Plan Phase').waitFor()
    await env.context.unroute(request)
    await session.close()
  })

  await test('"Start Breathing Exercise" is busy until the plan is saved, takes no second press, and a refusal says why and leaves it usable', async () => {
    const { id, pid } = await freshSession('Refused Plan')
    const page = await openSession(env.context, id)
    let release
    const held = new Promise((r) => (release = r))
    await page.route(`**/api/v1/scores/${pid}/target`, async (route) => {
      await held
      await route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ message: 'The target could not be kept.' }) })
    })
    await page.locator('.tl-row', { hasText: 'Write the weekly report' }).getByRole('checkbox').click()
    const start = page.locator('#start-breathing')
    await start.click()
    await start.getByText('loading ...').waitFor()
    assert.equal(await start.isDisabled(), true)
    await start.click({ force: true })
    release()
    await page.getByText('The target could not be kept.').waitFor()
    await page.getByRole('button', { name: 'Start Breathing Exercise' }).and(page.locator(':enabled')).waitFor()
    assert.equal((await log()).filter((l) => l === `POST /api/v1/sessions/${id}/tasks`).length, 1, 'the plan was sent once')
    assert.equal(await page.getByText('Plan Phase').count(), 1)
    await page.close()
  })

  await test('"Get Started" stays busy until the session page is there, not the lobby standing idle while its code comes', async () => {
    const page = await open('/lobby', signedIn())
    await page.getByRole('tab', { name: 'Explore Session' }).click()
    await page.locator('.session-card', { hasText: 'Drop-in Deep Work' }).getByRole('button', { name: 'Join Session' }).click()
    const dialog = page.getByRole('dialog')
    await dialog.getByText('Session Details').waitFor()
    // The session page's code is held on its way, as on a busy machine.
    let release
    const held = new Promise((r) => (release = r))
    await page.route('**/_assets/**', async (route) => {
      await held
      await route.continue()
    })
    await dialog.getByRole('button', { name: 'Get Started' }).click()
    await waitFor(async () => (await log()).some((l) => l === 'POST /api/v1/sessions/2/participants'), 'the join')
    await page.waitForTimeout(300)
    assert.equal(await dialog.isVisible(), true, 'the dialog is still there')
    await dialog.getByText('loading ...').waitFor()
    release()
    await page.waitForURL(/\/session\/2$/)
    await dialog.waitFor({ state: 'detached' })
    await page.close()
  })

  await test('the mini window\'s button is busy until the window is up: a second press neither closes the starting window nor waits anew', async () => {
    // A session with a task committed opens in the attack phase.
    const { id } = await freshSession('Mini Busy')
    await call(`/api/v1/sessions/${id}/tasks`, { method: 'POST', body: JSON.stringify({ id: [11] }) })
    const page = await openSession(env.context, id)
    await page.getByText('Attack Phase | Mini Busy').waitFor()
    const button = page.getByRole('button', { name: 'Open the mini window' })
    await button.click()
    await waitFor(async () => (await calls(page, 'plugin:webview|create_webview_window')).length === 1, 'the mini window to be made')
    assert.equal(await button.getAttribute('aria-busy'), 'true')
    assert.equal(await button.isDisabled(), true)
    await button.click({ force: true })
    await page.waitForTimeout(300)
    assert.equal((await calls(page, 'plugin:webview|create_webview_window')).length, 1, 'one window made')
    assert.equal((await calls(page, 'plugin:window|close')).length, 0, 'the starting window kept')
    // The mini window's Session tab stands and asks for the feeds: it comes on screen.
    await page.evaluate(() => window.__fake.fire('mini-feed-request', {}))
    await waitFor(async () => (await calls(page, 'plugin:window|show')).some((a) => a.label === 'mini'), 'the mini window shown')
    await waitFor(async () => !(await button.isDisabled()), 'the button usable again')
    assert.equal(await button.getAttribute('aria-busy'), 'false')
    await page.close()
  })
}
