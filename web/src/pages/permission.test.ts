import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { toast } from '@/composables/toast'
import { useFakeShell } from '@/test-support'
import { useAppPermission } from '@/stores/appPermission'
import { useSettingStore } from '@/stores/settingStore'
import Permission from './permission.vue'

vi.mock('@/composables/toast', () => ({ toast: { success: vi.fn(), error: vi.fn(), info: vi.fn() } }))

function mountPage() {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] })
  const w = mount(Permission, { global: { plugins: [router] }, attachTo: document.body })
  return Object.assign(w, { router })
}

describe('permission page', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    vi.mocked(toast.success).mockClear()
    vi.mocked(toast.error).mockClear()
  })
  afterEach(() => {
    vi.useRealTimers()
    document.body.innerHTML = ''
  })

  it.each<[string, Record<string, () => unknown>, string[], string[], string]>([
    ['already installed', { check_certificate: () => 'OK' }, ['Certificate is already installed. This page will close in 3 seconds.'], [], 'Installed'],
    ['NOT_OK goes on to install', { check_certificate: () => 'NOT_OK', install_certificate: () => 'OK' }, ['Certificate installed. This page will close in 3 seconds.'], [], 'Installed'],
    ['install answers otherwise', { check_certificate: () => 'NOT_OK', install_certificate: () => 'NOT_OK' }, [], ['Installation cancelled or Password Mismatch'], 'Cancelled'],
    ['trust prompt declined', { check_certificate: () => 'NOT_OK', install_certificate: () => { throw 'declined' } }, [], ['Installation cancelled or Password Mismatch'], 'Cancelled'],
  ])('Install with the camera granted: %s', async (_n, handlers, successes, errors, status) => {
    useFakeShell({ handlers, store: { is_camera_allowed: true } })
    useAppPermission().isCameraAllowed = 1
    const w = mountPage()
    await w.findAll('button').find((b) => b.text() === 'Install')!.trigger('click')
    await flushPromises()
    expect(vi.mocked(toast.success).mock.calls.map((c) => c[0])).toEqual(successes)
    expect(vi.mocked(toast.error).mock.calls.map((c) => c[0])).toEqual(errors)
    expect(w.get('[data-test="certificate-status"]').text()).toBe(status)
    w.unmount()
  })

  it('closes the certificate information on Enter', async () => {
    useFakeShell({ store: { is_camera_allowed: true } })
    useAppPermission().isCameraAllowed = 1
    const w = mountPage()
    await w.findAll('button').find((b) => b.text() === 'Learn more')!.trigger('click')
    // The dialog's code comes with its first opening, which takes seconds on a busy machine.
    await vi.waitFor(() => expect(document.body.textContent).toContain('Root Certificate Authority'), { timeout: 20_000 })
    document.querySelector('[role="dialog"] p')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await flushPromises()
    expect(document.body.textContent).not.toContain('Root Certificate Authority')
    w.unmount()
  })

  it.each([
    ['stays', 3000, '/', true],
    ['is left before the return', 2000, undefined, false],
  ])('a camera the browser allows and an installed certificate: the page %s', async (_n, ms, path, initiated) => {
    useFakeShell({ store: {} })
    vi.stubGlobal('navigator', { ...navigator, permissions: { query: async () => ({ state: 'granted' }) } })
    vi.spyOn(console, 'log').mockImplementation(() => {})
    useAppPermission().isCertificateInstalled = true
    const w = mountPage()
    await w.router.push('/permission')
    const replace = vi.spyOn(w.router, 'replace')
    await vi.advanceTimersByTimeAsync(400)
    expect(w.get('[data-test="camera-status"]').text()).toBe('Permission Granted')
    expect(w.get('[data-test="certificate-status"]').text()).toBe('Installed')
    expect(vi.mocked(toast.success).mock.calls).toEqual([['All permissions granted. This page will close in 3 seconds.']])
    await vi.advanceTimersByTimeAsync(ms)
    if (!initiated) w.unmount()
    await vi.advanceTimersByTimeAsync(3000)
    expect(replace.mock.calls).toEqual(path ? [[path]] : [])
    expect(useSettingStore().isPermissionInitiated).toBe(initiated)
    if (initiated) w.unmount()
    vi.unstubAllGlobals()
  })
  // The browser view remembers a refusal for the page: after "Block" it refuses every later camera
  // request without asking, except one made while the user's click is handled.
  it.each([
    ['the user allows this time', true, 'Permission Granted', ['Permission reset. Re-requesting access…'], []],
    ['the user blocks again', false, 'Blocked by the user. Retry', ['Permission reset. Re-requesting access…'], []],
  ])('Retry after "Block" asks the user again: %s', async (_n, allow, status, successes, errors) => {
    let inClick = false
    let granted = false
    const order: string[] = []
    const shell = useFakeShell({
      handlers: { reset_camera_permission: () => (order.push('reset'), null) },
      store: { is_camera_allowed: false },
    })
    const stream = { getTracks: () => [{ stop: () => {} }] }
    vi.stubGlobal('navigator', {
      ...navigator,
      permissions: { query: async () => ({ state: granted ? 'granted' : 'prompt' }) },
      mediaDevices: {
        getUserMedia: () => {
          order.push(inClick ? 'asked in the click' : 'refused from memory')
          if (!inClick) return Promise.reject(Object.assign(new Error('refused'), { name: 'NotAllowedError' }))
          granted = allow
          return allow ? Promise.resolve(stream) : Promise.reject(Object.assign(new Error('blocked'), { name: 'NotAllowedError' }))
        },
      },
    })
    vi.spyOn(console, 'log').mockImplementation(() => {})
    const w = mountPage()
    await vi.advanceTimersByTimeAsync(400)
    expect(w.get('[data-test="camera-status"]').text()).toBe('Blocked by the user. Retry')

    inClick = true
    ;(w.get('[data-test="camera-status"] a').element as HTMLElement).click()
    inClick = false
    await vi.advanceTimersByTimeAsync(0)
    await flushPromises()

    expect(order.slice(0, 3)).toEqual(['refused from memory', 'reset', 'asked in the click'])
    expect(w.get('[data-test="camera-status"]').text()).toBe(status)
    expect(shell.store.get('is_camera_allowed')).toBe(allow)
    expect(vi.mocked(toast.success).mock.calls.map((c) => c[0])).toEqual(successes)
    expect(vi.mocked(toast.error).mock.calls.map((c) => c[0])).toEqual(errors)
    w.unmount()
    vi.unstubAllGlobals()
  })
})
