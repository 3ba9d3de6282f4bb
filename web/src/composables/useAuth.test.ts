import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp } from 'vue'
import { flushPromises } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { SIGN_IN_EXPIRED, initUserInfo, signInNotice, syncOrganization, useAuth } from './useAuth'
import { useFakeShell } from '@/test-support'
import { useAppStates } from '@/stores/appStates'
import { usePlavexStore } from '@/stores/plavexStore'
import { useSessionStore } from '@/stores/sessionStore'

vi.mock('@/composables/toast', () => ({ toast: { success: vi.fn(), error: vi.fn(), info: vi.fn() } }))

// The sign-in only navigates; the pages it leads to are not under test here.
const page = { render: () => null }
const router = createRouter({
  history: createMemoryHistory(),
  routes: [
    { path: '/', component: page },
    { path: '/main', component: page },
  ],
})
const app = createApp(page).use(router)
const { startOAuthLogin, logoutUser, logoutRefused } = app.runWithContext(useAuth)

describe('sign-in attempt', () => {
  const redirect = 'http://localhost:4000/callback'
  const stateOf = (shell: ReturnType<typeof useFakeShell>) =>
    new URL(String(shell.callsOf('plugin:opener|open_url')[0].args.url)).searchParams.get('state')
  const user = { id: 7, organizations: [{ id: 1, name: 'Org' }] }

  beforeEach(() => vi.useFakeTimers())
  afterEach(() => {
    vi.useRealTimers()
    vi.unstubAllGlobals()
  })

  function start(handlers: Record<string, () => unknown> = {}) {
    const shell = useFakeShell({ services: { redirectUrl: redirect, apiUrl: 'http://api.test' }, handlers })
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{"data":[]}', { status: 200 })))
    return shell
  }

  // A shell whose code exchange signs the user in, as the core does.
  function startWithWorkingExchange() {
    const shell = start({
      exchange_code_for_token: () => {
        shell.store.set('user', user)
        shell.store.set('corvanti_access_token', 't')
        return null
      },
    })
    return shell
  }

  it('opens one browser page however often the button is pressed', async () => {
    const shell = start()
    await Promise.all([startOAuthLogin(), startOAuthLogin()])
    expect(shell.callsOf('plugin:opener|open_url')).toHaveLength(1)
    expect(shell.callsOf('plugin:oauth|start')[0].args.ports).toEqual([4000])
  })

  it.each([
    ['an error redirect', 'error=access_denied', 0],
    ['a redirect with a code', 'code=abc', 1],
  ])('%s (%s) calls the exchange %i times, a second redirect none', async (_n, query, exchanges) => {
    const shell = startWithWorkingExchange()
    await startOAuthLogin()
    const state = stateOf(shell)
    shell.fire('oauth://url', `${redirect}?${query}&state=${state}`)
    shell.fire('oauth://url', `${redirect}?code=second&state=${state}`)
    await vi.advanceTimersByTimeAsync(0)
    expect(shell.callsOf('exchange_code_for_token').map((c) => c.args)).toEqual(exchanges ? [{ code: 'abc' }] : [])
  })

  it('opens the dashboard 3 seconds after a successful exchange and then stops the listener', async () => {
    const shell = startWithWorkingExchange()
    await startOAuthLogin()
    shell.fire('oauth://url', `${redirect}?code=abc&state=${stateOf(shell)}`)
    await vi.advanceTimersByTimeAsync(2900)
    expect(router.currentRoute.value.path).not.toBe('/main')
    expect(useAppStates().isExchangingToken).toBe(true)
    const cancelsBefore = shell.callsOf('plugin:oauth|cancel').length
    await vi.advanceTimersByTimeAsync(200)
    await vi.waitFor(() => expect(shell.callsOf('plugin:oauth|cancel')).toHaveLength(cancelsBefore + 1))
    expect(router.currentRoute.value.path).toBe('/main')
    expect(useAppStates().isExchangingToken).toBe(false)
  })

  it('takes the next attempt\'s redirect after one refused in the browser, without the page opened again', async () => {
    const shell = startWithWorkingExchange()
    await startOAuthLogin()
    shell.fire('oauth://url', `${redirect}?error=access_denied&state=${stateOf(shell)}`)
    await vi.advanceTimersByTimeAsync(0)
    expect(useAppStates().isAuthenticating).toBe(false)
    await startOAuthLogin()
    const second = new URL(String(shell.callsOf('plugin:opener|open_url')[1].args.url)).searchParams.get('state')
    shell.fire('oauth://url', `${redirect}?code=again&state=${second}`)
    await vi.advanceTimersByTimeAsync(0)
    expect(shell.callsOf('exchange_code_for_token').map((c) => c.args)).toEqual([{ code: 'again' }])
  })

  it('keeps saying that it signs in until the dashboard has replaced the sign-in page', async () => {
    // A dashboard that takes a while to come, as a page does the first time it is loaded.
    let arrive = () => {}
    const slowRouter = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: '/', component: page },
        { path: '/main', component: () => new Promise<typeof page>((resolve) => (arrive = () => resolve(page))) },
      ],
    })
    const slow = createApp(page).use(slowRouter).runWithContext(useAuth)
    const shell = startWithWorkingExchange()
    await slow.startOAuthLogin()
    shell.fire('oauth://url', `${redirect}?code=abc&state=${stateOf(shell)}`)
    await vi.advanceTimersByTimeAsync(5000)
    expect(useAppStates().isExchangingToken).toBe(true)
    expect(slowRouter.currentRoute.value.path).toBe('/')
    arrive()
    await vi.waitFor(() => expect(slowRouter.currentRoute.value.path).toBe('/main'))
    expect(useAppStates().isExchangingToken).toBe(false)
  })

  it('signs out even when the website blocker is not running', async () => {
    const refuse = () => { throw 'not running' }
    const shell = useFakeShell({ store: { user, corvanti_access_token: 't', vlm_user_id: 3 }, handlers: { stop_pac_server: refuse, stop_mitm: refuse, disable_proxy: refuse } })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await router.push('/main')
    await logoutUser()
    expect(shell.callsOf('disable_proxy')).toHaveLength(1)
    expect(shell.saved).toEqual({ vlm_user_id: 3 })
    expect(router.currentRoute.value.path).toBe('/')
  })
})

describe('a sign-in the product API refuses', () => {
  const user = { id: 7, name: 'Dana', organizations: [{ id: 1, name: 'Org' }] }

  it('signs out as Log out does, after the organization sync under way, and says why on the sign-in page', async () => {
    let answerSync = (_: unknown) => {}
    const shell = useFakeShell({
      store: { user, corvanti_access_token: 'stale', corvanti_refresh_token: 'r', organization: { id: 1 }, plavex_enabled: true, vlm_user_id: 3 },
      services: { apiUrl: 'http://api.test', plavexApi: 'http://okr.test' },
    })
    // The start-up's organization sync is still waiting on the OKR service.
    vi.stubGlobal('fetch', vi.fn(() => new Promise((resolve) => (answerSync = resolve))))
    await router.push('/main')
    const started = initUserInfo()
    await vi.waitFor(() => expect(shell.callsOf('plugin:store|set').some((c) => c.args.key === 'organization')).toBe(true))
    const out = logoutRefused()
    await flushPromises()
    expect(shell.callsOf('stop_pac_server')).toHaveLength(0)
    answerSync(new Response('{"message":"Unauthenticated."}', { status: 401 }))
    await Promise.all([started, out])
    expect(shell.saved).toEqual({ vlm_user_id: 3, plavex_enabled: true })
    expect(shell.calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:'))).toEqual(['stop_pac_server', 'stop_mitm', 'disable_proxy'])
    expect(useAppStates().isLoggedIn).toBe(false)
    expect(router.currentRoute.value.path).toBe('/')
    expect(signInNotice.value).toBe(SIGN_IN_EXPIRED)
    vi.unstubAllGlobals()
  })

  it('an ordinary sign-out says nothing on the sign-in page', async () => {
    useFakeShell({ store: { user, corvanti_access_token: 't' } })
    signInNotice.value = SIGN_IN_EXPIRED
    await logoutUser()
    expect(signInNotice.value).toBe('')
  })
})

describe('organization sync', () => {
  const orgs = [{ id: 1, name: 'First' }, { id: 2, name: 'Second' }]
  const signedIn = (stored: unknown) =>
    useFakeShell({
      services: { apiUrl: 'http://api.test' },
      store: { user: { id: 7, organizations: orgs }, corvanti_access_token: 't', ...(stored === undefined ? {} : { organization: stored }) },
    })

  it.each([
    ['one the user belongs to stays chosen', { id: 2, name: 'Second' }, 2],
    ['one the user no longer belongs to gives way to the first', { id: 9, name: 'Left' }, 1],
    ['one that is not an organization gives way to the first', 'Second', 1],
    ['without one stored, the first is chosen', undefined, 1],
  ])('a stored organization: %s', async (_name, stored, chosen) => {
    const shell = signedIn(stored)
    const fetch = vi.fn(async (_url: string) => new Response('{"data":[]}', { status: 200 }))
    vi.stubGlobal('fetch', fetch)
    await initUserInfo()
    expect(useAppStates().organization.id).toBe(chosen)
    expect(shell.saved.organization).toEqual(orgs[chosen - 1])
    // The lists the pages ask for are the chosen organization's.
    await useSessionStore().fetch()
    const asked = fetch.mock.calls.map(([url]) => new URL(url)).filter((u) => u.pathname === '/api/v1/sessions')
    expect(asked.map((u) => u.searchParams.get('org_id'))).toEqual([String(chosen)])
    vi.unstubAllGlobals()
  })

  it('the organization picked in the title bar is chosen and stored, and the OKR service is asked about it', async () => {
    const shell = useFakeShell({
      services: { apiUrl: 'http://api.test', plavexApi: 'http://okr.test' },
      store: { user: { id: 7, organizations: orgs }, organization: { id: 1, name: 'First' }, plavex_enabled: true },
    })
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ data: { user_id: 5, organizations: [{ kestrune_id: '2', uuid: 'u-2' }] } }), { status: 200 })))
    useAppStates().setUserValue({ id: 7, organizations: orgs })
    await syncOrganization(orgs[1])
    expect(useAppStates().organization).toEqual(orgs[1])
    expect(shell.saved.organization).toEqual({ ...orgs[1], uuid: 'u-2' })
    expect(usePlavexStore().orgIsNotSync).toBe(false)
    expect(useAppStates().isSyncing).toBe(false)
    vi.unstubAllGlobals()
  })
})
