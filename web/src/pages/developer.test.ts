import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { useFakeShell } from '@/test-support'
import { filterCategories } from '@/lib/developer'
import Developer from './developer.vue'

const switchOf = (w: ReturnType<typeof mount>, label: string) => w.get(`[role="switch"][aria-label="${label}"]`)
const rowButton = (w: ReturnType<typeof mount>, label: string) =>
  w.findAll('.dev-row').find((r) => r.text().includes(label))!.get('button')

describe('developer page', () => {
  afterEach(() => vi.restoreAllMocks())

  it.each([
    ['', ['growthloop', 'notifications', 'network', 'permission', 'diagnostics']],
    ['  NETW ', ['network']],
    ['nothing here', []],
  ])('search %j lists %j', (text, ids) => expect(filterCategories(text).map((c) => c.id)).toEqual(ids))

  it('shows the running PAC server and proxy as switched on', async () => {
    useFakeShell({ handlers: { is_pac_server_running: () => true, is_mitm_server_running: () => true, check_proxy_status: () => false } })
    const w = mount(Developer)
    await w.findAll('li').find((l) => l.text() === 'Network')!.trigger('click')
    await flushPromises()
    expect(switchOf(w, 'Enable PAC server').attributes('aria-checked')).toBe('true')
    expect(switchOf(w, 'Enable MITM').attributes('aria-checked')).toBe('true')
    expect(switchOf(w, 'Enable proxy').attributes('aria-checked')).toBe('false')
  })

  it('does not start the intercepting proxy when the keypair is refused', async () => {
    const shell = useFakeShell({ handlers: { generate_new_keypair: () => { throw 'No access token found' } } })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const w = mount(Developer)
    await w.findAll('li').find((l) => l.text() === 'Network')!.trigger('click')
    await switchOf(w, 'Enable MITM').trigger('click')
    await flushPromises()
    expect(shell.callsOf('generate_new_keypair')[0].args).toEqual({ domains: ['facebook.com', 'www.facebook.com', 'youtube.com', 'www.youtube.com'] })
    expect(shell.callsOf('start_mitm')).toHaveLength(0)
  })

  it('only logs the refusal of the daily reminder', async () => {
    useFakeShell()
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const w = mount(Developer)
    await w.findAll('li').find((l) => l.text() === 'Notifications')!.trigger('click')
    await rowButton(w, 'Test Daily Reminder').trigger('click')
    await flushPromises()
    expect(error).toHaveBeenCalledWith('Failed to send daily reminder:', 'Command test_notification not found')
  })
})
