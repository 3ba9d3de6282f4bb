import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { useFakeShell } from '@/test-support'
import { clearError, raiseError } from '@/composables/fatal'
import { toast } from '@/composables/toast'
import { SIGN_IN_EXPIRED, signInNotice } from '@/composables/useAuth'
import { useAppStates } from '@/stores/appStates'
import { useAppPermission } from '@/stores/appPermission'
import { useSessionStore } from '@/stores/sessionStore'
import App from './App.vue'

const shown = vi.hoisted(() => vi.fn())
vi.mock('@/composables/toaster', () => ({
  Toaster: { render: () => null },
  toast: { success: shown, error: shown, info: shown, warning: shown },
}))

describe('root component', () => {
  afterEach(() => {
    clearError()
    document.body.innerHTML = ''
  })

  it('starts nothing while an error from loading is shown, and starts once it is cleared', async () => {
    const shell = useFakeShell({ update: null })
    vi.spyOn(console, 'log').mockImplementation(() => {})
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] })
    await router.push('/main')
    raiseError({ statusCode: 500, message: 'store did not open' })
    const w = mount(App, { global: { plugins: [router] }, attachTo: document.body })
    await flushPromises()
    expect(w.text()).toContain('store did not open')
    expect(router.currentRoute.value.path).toBe('/main')
    expect(shell.callsOf('plugin:tray|get_by_id')).toHaveLength(0)
    clearError()
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/permission')
    expect(shell.callsOf('plugin:tray|new')).toHaveLength(1)
    w.unmount()
  })

  // The tray never answers here, so the start-up steps never end.
  it.each([
    { permissions: 'missing', granted: false, shown: 'the permission page' },
    { permissions: 'granted', granted: true, shown: '' },
  ])('while the start-up steps run, a window whose permissions are $permissions shows $shown', async ({ granted, shown }) => {
    const shell = useFakeShell({ update: null, store: { is_camera_allowed: granted }, handlers: { 'plugin:tray|new': () => new Promise(() => {}) } })
    Object.assign(useAppPermission(), { isCertificateInstalled: granted, isCameraAllowed: granted ? 1 : 0 })
    vi.spyOn(console, 'log').mockImplementation(() => {})
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: '/', component: { render: () => 'the sign-in page' } },
        { path: '/permission', component: { render: () => 'the permission page' } },
      ],
    })
    await router.push('/')
    const w = mount(App, { global: { plugins: [router] }, attachTo: document.body })
    await vi.waitFor(() => expect(shell.callsOf('plugin:tray|new')).toHaveLength(1))
    await flushPromises()
    expect(w.find('.layout-page').exists() ? w.find('.layout-page').text() : w.text()).toBe(shown)
    expect(w.find('.drag-surface').exists()).toBe(!shown)
    // The main window's title bar is there from the page's first frame.
    expect(w.find('header.title-bar').exists()).toBe(!!shown)
    w.unmount()
  })

  it('an update found during a session opens its forced dialog once that session ends, not before', async () => {
    const shell = useFakeShell({ update: null, store: { is_camera_allowed: true } })
    Object.assign(useAppPermission(), { isCertificateInstalled: true, isCameraAllowed: 1 })
    vi.spyOn(console, 'log').mockImplementation(() => {})
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] })
    await router.push('/')
    const w = mount(App, { global: { plugins: [router] }, attachTo: document.body })
    await vi.waitFor(() => expect(shell.listenerCount('update-available')).toBe(1))
    const sessions = useSessionStore()
    sessions.active_session = { active_session_id: 5 }
    await flushPromises()
    shell.fire('update-available', { version: '1.4.0', isInSession: true })
    await flushPromises()
    expect(document.body.textContent).not.toContain('Update Available')
    sessions.active_session = {}
    await vi.waitFor(() => expect(document.body.textContent).toContain('Update Available'), { timeout: 20_000 })
    w.unmount()
  })

  it('holds a toast asked for before the toaster is up, and shows it once the toaster has mounted', async () => {
    useFakeShell({ update: null })
    vi.spyOn(console, 'log').mockImplementation(() => {})
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] })
    await router.push('/main')
    toast.error('Could not reach the server.')
    const w = mount(App, { global: { plugins: [router] }, attachTo: document.body })
    await flushPromises()
    await vi.waitFor(() => expect(shown).toHaveBeenCalledWith('Could not reach the server.', undefined))
    w.unmount()
  })

  it('the mini window starts with the stored user and token and shows its page at once, running none of the main window\'s start-up', async () => {
    const user = { id: 7, name: 'Dana', organizations: [{ id: 1, name: 'Org' }] }
    const shell = useFakeShell({ label: 'mini', store: { corvanti_access_token: 'tok', user, theme: 'dark' } })
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{"data":{}}', { status: 200 })))
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => 'the page' } }] })
    await router.push('/mini/4')
    const w = mount(App, { global: { plugins: [router] }, attachTo: document.body })
    await vi.waitFor(() => expect(w.text()).toContain('the page'))
    await flushPromises()
    expect(useAppStates().token).toBe('tok')
    expect(useAppStates().user).toEqual(user)
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    const asked = shell.calls.map((c) => c.cmd).filter((cmd) => !['plugin:store|load', 'plugin:store|get', 'plugin:event|listen'].includes(cmd))
    expect(asked).toEqual([])
    expect(shell.store.has('presences')).toBe(false)
    expect(fetch).not.toHaveBeenCalled()
    expect(router.currentRoute.value.path).toBe('/mini/4')
    w.unmount()
    vi.unstubAllGlobals()
    document.documentElement.classList.remove('dark')
  })

  describe('a profile call the product API refuses', () => {
    const user = { id: 7, name: 'Dana', organizations: [{ id: 1, name: 'Org' }] }
    const signedIn = { corvanti_access_token: 'stale', corvanti_refresh_token: 'r', user, organization: { id: 1, name: 'Org' } }
    afterEach(() => {
      vi.unstubAllGlobals()
      signInNotice.value = ''
    })

    // `when`: the user is signed in at start, or signs in while the window runs.
    it.each([
      ['at start', 401, true],
      ['after a sign-in', 401, true],
      ['at start', 500, false],
    ])('%s, with %i: signed out and told so: %s', async (when, status, signedOut) => {
      const shell = useFakeShell({
        update: null,
        services: { apiUrl: 'http://api.test' },
        store: { is_camera_allowed: true, invite_reminder_type: 'no-remind', fresh: false, ...(when === 'at start' ? signedIn : {}) },
      })
      Object.assign(useAppPermission(), { isCertificateInstalled: true, isCameraAllowed: 1 })
      vi.spyOn(console, 'log').mockImplementation(() => {})
      vi.spyOn(console, 'error').mockImplementation(() => {})
      vi.stubGlobal('fetch', vi.fn(async (url: string) => new URL(url).pathname === '/api/v1/user'
        ? new Response('{"message":"Unauthenticated."}', { status })
        : new Response('{"data":[]}', { status: 200 })))
      const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] })
      await router.push(when === 'at start' ? '/main' : '/')
      const w = mount(App, { global: { plugins: [router] }, attachTo: document.body })
      if (when !== 'at start') {
        await vi.waitFor(() => expect(shell.callsOf('plugin:tray|new')).toHaveLength(1))
        for (const [key, value] of Object.entries(signedIn)) shell.store.set(key, value)
        useAppStates().setUserValue(user)
        await router.push('/main')
      }
      await vi.waitFor(() => expect(w.text()).not.toContain('Connecting to Server ...'))
      await flushPromises()
      const kept = ['corvanti_access_token', 'corvanti_refresh_token', 'user', 'organization'].filter((k) => shell.store.has(k))
      expect(kept).toEqual(signedOut ? [] : ['corvanti_access_token', 'corvanti_refresh_token', 'user', 'organization'])
      expect(useAppStates().isLoggedIn).toBe(!signedOut)
      expect(router.currentRoute.value.path).toBe(signedOut ? '/' : '/main')
      expect(signInNotice.value).toBe(signedOut ? SIGN_IN_EXPIRED : '')
      expect(shell.callsOf('disable_proxy')).toHaveLength(signedOut ? 1 : 0)
      w.unmount()
    })
  })
})
