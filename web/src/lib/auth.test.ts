import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { authorizeUrl, isOurCallback, logoutUser, startOAuthLogin } from './auth'
import { useFakeShell } from '@/test-support'
import { router, routes } from '@/router'
import { useAppStates } from '@/stores/appStates'

vi.mock('@/lib/toast', () => ({ toast: { success: vi.fn(), error: vi.fn(), info: vi.fn() } }))
// The sign-in only navigates; the pages it leads to are not under test here.
vi.mock('@/pages/main.vue', () => ({ default: { render: () => null } }))
vi.mock('@/pages/index.vue', () => ({ default: { render: () => null } }))

// The page a sign-in ends on is compiled when first loaded, which on a busy machine takes longer
// than a test may: it is loaded once beforehand, so the tests time only themselves. (The sign-in
// page, where a sign-out ends, comes with the router.)
beforeAll(async () => {
  await (routes.find((r) => r.path === '/main')?.component as () => Promise<unknown>)()
}, 120_000)

describe('sign-in redirect', () => {
  it.each([
    ['http://localhost:4000/callback?code=a&state=s1', true],
    ['http://localhost:4000/callback?error=access_denied&state=s1', true],
    ['http://localhost:4000/callback?code=a', false],
    ['http://localhost:4000/callback?code=a&state=other', false],
    ['http://localhost:4000/favicon.ico?state=s1', false],
    ['not a url', false],
  ])('%s accepted: %s', (url, ok) => {
    useFakeShell({ services: { redirectUrl: 'http://localhost:4000/callback' } })
    expect(isOurCallback(url, 's1')).toBe(ok)
  })

  it('builds the authorization address with the state last', () => {
    useFakeShell({ services: { oauthUrl: 'http://acct.test', oauthClientId: 'cid', redirectUrl: 'http://localhost:4000/callback' } })
    expect(authorizeUrl('s1')).toBe(
      'http://acct.test/oauth/authorize?client_id=cid&redirect_uri=http%3A%2F%2Flocalhost%3A4000%2Fcallback&response_type=code&state=s1',
    )
  })
})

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
    const shell = start({
      exchange_code_for_token: () => {
        shell.store.set('user', user)
        shell.store.set('corvanti_access_token', 't')
        return null
      },
    })
    await startOAuthLogin()
    const state = stateOf(shell)
    shell.fire('oauth://url', `${redirect}?${query}&state=${state}`)
    shell.fire('oauth://url', `${redirect}?code=second&state=${state}`)
    await vi.advanceTimersByTimeAsync(0)
    expect(shell.callsOf('exchange_code_for_token').map((c) => c.args)).toEqual(exchanges ? [{ code: 'abc' }] : [])
  })

  it('opens the dashboard 3 seconds after a successful exchange and then stops the listener', async () => {
    const shell = start({
      exchange_code_for_token: () => {
        shell.store.set('user', user)
        shell.store.set('corvanti_access_token', 't')
        return null
      },
    })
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

  it('signs out even when the website blocker is not running', async () => {
    const refuse = () => { throw 'not running' }
    const shell = useFakeShell({ store: { user, corvanti_access_token: 't', vlm_user_id: 3 }, handlers: { stop_pac_server: refuse, stop_mitm: refuse, disable_proxy: refuse } })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await logoutUser()
    expect(shell.callsOf('disable_proxy')).toHaveLength(1)
    expect(shell.saved).toEqual({ vlm_user_id: 3 })
    expect(router.currentRoute.value.path).toBe('/')
  })
})
