import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { useFakeShell } from '@/test-support'
import { clearError, raiseError } from '@/composables/fatal'
import { toast } from '@/composables/toast'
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
})
