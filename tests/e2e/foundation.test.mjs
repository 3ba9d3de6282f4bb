// Sign-in, the updater window and the start-up's permission checks.
import assert from 'node:assert/strict'

export default async function ({ test, api, services, open, calls, waitFor, control, screenshot }) {
  // The core's exchange, played against the sandbox's account service.
  const exchange = `window.__fake.handlers.exchange_code_for_token = async ({ code }) => {
    const s = ${JSON.stringify(services)};
    const form = new URLSearchParams({ grant_type: 'authorization_code', code, redirect_uri: s.redirectUrl, client_id: s.oauthClientId, client_secret: 'x' });
    const r = await fetch(s.oauthUrl + '/oauth/token', { method: 'POST', body: form });
    if (!r.ok) throw 'Failed to exchange code: ' + r.status;
    const t = await r.json();
    const u = await (await fetch(s.oauthUrl + '/api/user', { headers: { Authorization: 'Bearer ' + t.access_token } })).json();
    window.__fake.store.set('corvanti_access_token', t.access_token);
    window.__fake.store.set('corvanti_refresh_token', t.refresh_token);
    window.__fake.store.set('user', u);
    return null;
  };`

  await test('sign-in through the sandbox, then a pushed notification is shown once', async () => {
    const connections = async () => (await control('/__test/connections').then((r) => r.json())).open
    const before = await connections()
    // Notes every view of the sign-in's progress the page shows, in order.
    const views = `window.__views = []
      new MutationObserver(() => {
        const h = document.querySelector('.status h2')?.textContent
        if (h && window.__views.at(-1) !== h) window.__views.push(h)
      }).observe(document, { childList: true, subtree: true, characterData: true })`
    const page = await open('/', { store: { is_camera_allowed: true } }, exchange + views)
    await page.getByText('Welcome To Velmora').waitFor()
    // The window's realtime connection opens once the page is shown, before anyone signs in.
    await waitFor(async () => (await connections()) > before, 'the realtime connection')
    await page.getByText('Continue with Corvanti').click()
    await page.getByText('Please complete the login in your browser').waitFor()
    const [opened] = await waitFor(() => calls(page, 'plugin:opener|open_url').then((c) => c.length && c), 'the browser to open')
    const reply = await fetch(opened.url, { redirect: 'manual' })
    const callback = reply.headers.get('location')
    assert.match(callback, /^http:\/\/localhost:4000\/callback\?code=\w+&state=\w+$/)
    // A stray request to the listener (no state, another path) is not taken for the redirect.
    await page.evaluate(() => window.__fake.fire('oauth://url', 'http://localhost:4000/favicon.ico'))
    await page.evaluate(() => window.__fake.fire('oauth://url', 'http://localhost:4000/callback?code=forged'))
    assert.equal((await calls(page, 'exchange_code_for_token')).length, 0)
    await page.evaluate((u) => window.__fake.fire('oauth://url', u), callback)
    await page.getByText('Please wait while signing you in').waitFor()
    await page.waitForURL(/\/main$/)
    await page.getByText('Please wait while signing you in').waitFor({ state: 'detached' })
    // Once signing in, the page does not go back to waiting for the browser before the dashboard.
    assert.deepEqual(await page.evaluate(() => window.__views), ['Connecting with Corvanti', 'Please wait while signing you in'])
    assert.equal((await calls(page, 'exchange_code_for_token')).length, 1)
    const syncs = await control('/__test/log').then((r) => r.json())
    assert.ok(syncs.log.includes('POST /api/v1/user/sync'))
    await waitFor(async () => (await control('/__test/subscriptions').then((r) => r.json())).channels.includes('private-user.7001'), 'the user channel')
    const pushed = await control('/__test/push', {
      channel: 'private-user.7001', event: 'notification', data: { notification: { id: 9, context: 'Sandbox says hello' } },
    }).then((r) => r.json())
    assert.equal(pushed.delivered, 1)
    await page.getByText('Sandbox says hello').first().waitFor()
    await page.waitForTimeout(300)
    assert.equal(await page.getByText('Sandbox says hello').count(), 1)
    await page.close()
  })

  for (const theme of ['light', 'dark']) {
    await test(`a stored sign-in the sandbox does not know signs out to the sign-in page, which says so (${theme})`, async () => {
      // The token of a run the sandbox has forgotten: its product API answers 401.
      const user = { id: 7001, name: 'Dana Demo', organizations: [{ id: 12, name: 'Demo Organisation' }] }
      const page = await open('/main', {
        store: { corvanti_access_token: 'token-of-an-earlier-run', corvanti_refresh_token: 'r', user, organization: { id: 12, name: 'Demo Organisation' }, is_camera_allowed: true, invite_reminder_type: 'no-remind', theme, vlm_user_id: 7001 },
      })
      await page.getByText('Welcome To Velmora').waitFor()
      await page.getByText('Your sign-in has expired. Please sign in again.').waitFor()
      assert.equal(new URL(page.url()).pathname, '/')
      const left = await page.evaluate(() => ['corvanti_access_token', 'corvanti_refresh_token', 'user', 'organization', 'vlm_user_id'].filter((k) => window.__fake.store.has(k)))
      assert.deepEqual(left, ['vlm_user_id'])
      const blocker = await page.evaluate(() => window.__fake.calls.map((c) => c.cmd).filter((c) => ['stop_pac_server', 'stop_mitm', 'disable_proxy'].includes(c)))
      assert.deepEqual(blocker, ['stop_pac_server', 'stop_mitm', 'disable_proxy'])
      await screenshot(page, 'foundation', `sign-in-expired-${theme}`)
      // A new attempt leaves the message behind.
      await page.getByText('Continue with Corvanti').click()
      await page.getByText('Please complete the login in your browser').waitFor()
      assert.equal(await page.getByText('Your sign-in has expired.').count(), 0)
      await page.close()
    })
  }

  for (const [name, update, wantsInstall] of [
    ['updater hands over to the main window when there is no update', null, false],
    ['updater hands over when the update check fails (offline start)', 'fail', false],
    ['updater installs a found update and restarts', { version: '1.4.0' }, true],
  ]) {
    await test(name, async () => {
      const page = await open('/updater/', { label: 'updater', update })
      await waitFor(async () => {
        const restarted = (await calls(page, 'plugin:process|restart')).length
        const closed = (await calls(page, 'plugin:window|close')).some((a) => a.label === 'updater')
        return wantsInstall ? restarted : closed
      }, 'the hand-over')
      const shown = (await calls(page, 'plugin:window|show')).some((a) => a.label === 'main')
      assert.equal(shown, !wantsInstall)
      assert.equal((await calls(page, 'plugin:updater|download_and_install')).length, wantsInstall ? 1 : 0)
      await page.close()
    })
  }

  await test("the sign-in page's code and style sheets are asked for by the document, not after the first navigation", async () => {
    // Notes when the heading first enters the page.
    const shown = `new MutationObserver((_, o) => {
      if (!document.body?.textContent.includes('Welcome To Velmora')) return
      window.__shownAt = performance.now()
      o.disconnect()
    }).observe(document, { childList: true, subtree: true, characterData: true })`
    const page = await open('/', { store: { is_camera_allowed: true } }, shown)
    await page.getByText('Welcome To Velmora').waitFor()
    // Everything the document names starts loading while it is parsed; a chunk or style sheet that
    // starts between the end of parsing and the first page is one the first navigation waited for.
    const late = await page.evaluate(() => {
      const parsed = performance.getEntriesByType('navigation')[0].domInteractive
      return performance.getEntriesByType('resource')
        .filter((e) => /\/_assets\/.*\.(js|css)$/.test(e.name) && e.startTime > parsed && e.startTime < window.__shownAt)
        .map((e) => e.name)
    })
    assert.deepEqual(late, [])
    await page.close()
  })

  await test('a refused certificate check opens the permission page, not the error page', async () => {
    const page = await open('/', { handlers: {} }, `window.__fake.handlers.check_certificate = () => { throw 'NOT_OK' };`)
    await page.getByText('Application Permission').waitFor()
    assert.equal(await page.getByText('500').count(), 0)
    await page.close()
  })

  await test('a window reloaded at /main without a token and without the camera opens the permission page', async () => {
    // What the Clear Cache dialog leaves behind: the guard redirects "/main" to "/" while the root
    // asks for "/permission"; the permission page must win.
    const page = await open('/main', { handlers: {} }, `window.__fake.handlers.check_certificate = () => 'OK';`)
    await page.getByText('Application Permission').waitFor()
    await new Promise((r) => setTimeout(r, 300))
    assert.equal(new URL(page.url()).pathname, '/permission')
    await page.close()
  })
}
