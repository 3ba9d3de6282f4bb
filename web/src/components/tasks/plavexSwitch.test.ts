import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { useFakeShell } from '@/test-support'
import { usePlavexStore } from '@/stores/plavexStore'
import PlavexSwitch from './plavexSwitch.vue'

describe('the task import dialog\'s integration switch', () => {
  afterEach(() => {
    vi.unstubAllGlobals()
    vi.restoreAllMocks()
  })

  it.each([
    ['reachable', 200, true, false],
    ['unreachable', 503, false, true],
  ])('switched on with the OKR account %s: the choice is saved and the warning follows', async (_, status, saved, warns) => {
    const shell = useFakeShell({ store: { organization: { id: 12 } }, services: { apiUrl: 'http://api.test', plavexApi: 'http://okr.test' } })
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ data: { user_id: 3, organizations: [] } }), { status })))
    const w = mount(PlavexSwitch)
    await flushPromises()
    await w.find('[role="switch"]').trigger('click')
    await flushPromises()
    expect(shell.saved.plavex_enabled).toBe(saved)
    expect(usePlavexStore().isPlavexEnabled).toBe(saved)
    expect(w.find('[role="switch"]').attributes('aria-checked')).toBe(String(saved))
    expect(w.find('.pswitch-warn').exists()).toBe(warns)
    w.unmount()
  })

  it('a store that refuses the write leaves the integration off, the switch usable, and nothing unhandled', async () => {
    const shell = useFakeShell({ store: { plavex_enabled: false } })
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const w = mount(PlavexSwitch)
    await flushPromises()
    shell.handlers['plugin:store|set'] = () => {
      throw 'store is read-only'
    }
    await w.find('[role="switch"]').trigger('click')
    await flushPromises()
    expect(usePlavexStore().isPlavexEnabled).toBe(false)
    expect(w.find('[role="switch"]').attributes('disabled')).toBeUndefined()
    expect(error).toHaveBeenCalledWith('[plavexSwitch] plavex_enabled:', 'store is read-only')
    w.unmount()
  })
})
