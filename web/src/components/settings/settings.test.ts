import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { toast } from '@/lib/toast'
import { useFakeShell } from '@/test-support'
import { useAppStates } from '@/stores/appStates'
import { useQuickStartStore } from '@/stores/quickStartStore'
import Settings from './settings.vue'
import QuickStart from './quickStart.vue'
import Integration from './integration.vue'
import PlavexSwitch from './plavexSwitch.vue'

vi.mock('@/lib/toast', () => ({ toast: { success: vi.fn(), error: vi.fn(), info: vi.fn() } }))

const body = () => document.body
const tabLabels = () => [...body().querySelectorAll('.settings-menu button')].map((b) => b.textContent?.trim())
const activeTab = () => body().querySelector('.settings-menu button.active')?.textContent?.trim()
const button = (text: string) => [...body().querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined

beforeEach(() => vi.mocked(toast.success).mockClear())
afterEach(() => (document.body.innerHTML = ''))

describe('settings dialog', () => {
  it.each([
    [false, ['General', 'Appearance', 'About'], 'General'],
    [true, ['General', 'Account', 'Integration', 'Appearance', 'Web Blocker', 'AI Agent', 'Support', 'About'], 'Support'],
  ])('signed in %s: tabs %j; showSupport opens %s', async (signedIn, labels, supportTab) => {
    useFakeShell()
    if (signedIn) useAppStates().setUserValue({ name: 'Dana Demo' })
    const w = mount(Settings, { attachTo: body() })
    w.vm.showSupport()
    await flushPromises()
    expect(tabLabels()).toEqual(labels)
    expect(activeTab()).toBe(supportTab)
    w.vm.close()
    w.vm.show()
    await flushPromises()
    expect(activeTab()).toBe('General')
    expect(!!body().textContent?.includes('Enable Quick Start')).toBe(signedIn)
    w.unmount()
  })
})

describe('quick-start settings', () => {
  const stored = { enable: true, name: 'Quick Start Session', type: 'drop-in', is_public: 1, duration: 60, collaborator: [], website_blocker_enabled: false, snooze_enabled: false }

  function open() {
    const shell = useFakeShell({ store: { quick_start: stored } })
    const quick = useQuickStartStore()
    quick.load(stored as never)
    const w = mount(QuickStart, { attachTo: body() })
    w.vm.show()
    return { shell, quick, w }
  }
  const rename = async (text: string) => {
    const input = body().querySelector('input[placeholder="e.g Deep Focus Session"]') as HTMLInputElement
    input.value = text
    input.dispatchEvent(new Event('input'))
    await flushPromises()
  }

  it('Cancel leaves the settings as they were', async () => {
    const { quick, shell, w } = open()
    await flushPromises()
    await rename('Changed my mind')
    button('Cancel')!.click()
    await flushPromises()
    expect(quick.formModel.name).toBe('Quick Start Session')
    expect(shell.callsOf('plugin:store|set')).toHaveLength(0)
    w.vm.show()
    await flushPromises()
    expect((body().querySelector('input[placeholder="e.g Deep Focus Session"]') as HTMLInputElement).value).toBe('Quick Start Session')
    w.unmount()
  })

  it('Save Changes stores the form with is_public as 0 or 1 and stays open', async () => {
    const { quick, shell, w } = open()
    await flushPromises()
    await rename('Deep block')
    ;(body().querySelector('input[type="radio"][name="qs-visibility"]:not(:checked)') as HTMLInputElement).click()
    button('Next')!.click()
    await flushPromises()
    button('Save Changes')!.click()
    await flushPromises()
    expect(shell.saved.quick_start).toEqual({ ...stored, name: 'Deep block', is_public: 0 })
    expect(quick.formModel).toMatchObject({ name: 'Deep block', is_public: false })
    expect(toast.success).toHaveBeenCalledWith('Changes has been saved.')
    expect(body().textContent).toContain('Step 2 of 2')
    w.unmount()
  })
})

describe('integration', () => {
  it.each([
    [null, 'Connect'],
    ['', 'Connect'],
    ['xoxp-1', 'Disconnect'],
  ])('a stored Slack token %j shows %s', async (token, label) => {
    useFakeShell({ store: { slack_access_token: token } })
    const w = mount(Integration, { attachTo: body() })
    await flushPromises()
    expect(w.findAll('button').map((b) => b.text())).toContain(label)
    w.unmount()
  })

  it('Connect opens the Slack authorization; the token event connects once; Disconnect forgets the token', async () => {
    const shell = useFakeShell({ store: {}, handlers: { open_slack_oauth: () => 'Opened Slack OAuth' } })
    for (let i = 0; i < 3; i++) mount(Integration).unmount()
    const w = mount(Integration, { attachTo: body() })
    await flushPromises()
    await w.findAll('button').find((b) => b.text() === 'Connect')!.trigger('click')
    await flushPromises()
    const [call] = shell.callsOf('open_slack_oauth')
    expect(call.args).toMatchObject({ userScope: 'users:write' })
    expect(String(call.args.redirectUri)).toMatch(/\/api\/v1\/callback\/slack$/)
    expect(String(call.args.clientId)).toMatch(/^\d{13}\.\d{13}$/)
    shell.fire('slack-token-updated', null)
    await flushPromises()
    expect(vi.mocked(toast.success).mock.calls).toEqual([['Slack has been integrated']])
    await w.findAll('button').find((b) => b.text() === 'Disconnect')!.trigger('click')
    await flushPromises()
    expect(shell.saved).toHaveProperty('slack_access_token', null)
    expect(w.findAll('button').map((b) => b.text())).toContain('Connect')
    w.unmount()
  })
})

describe('OKR switch', () => {
  it.each([
    ['reachable', true, true],
    ['not reachable', false, false],
  ])('opening with the integration on runs one sync; account %s', async (_n, reachable, on) => {
    const shell = useFakeShell({ store: { plavex_enabled: true, organization: { id: 12 } } })
    const requests: string[] = []
    vi.stubGlobal('fetch', async (url: string) => {
      requests.push(url)
      return reachable
        ? new Response(JSON.stringify({ data: { user_id: 3, organizations: [{ kestrune_id: '12', uuid: 'u-1' }] } }), { status: 200 })
        : new Response(JSON.stringify({ message: 'Unauthenticated.' }), { status: 401 })
    })
    const w = mount(PlavexSwitch, { attachTo: body() })
    await flushPromises()
    await flushPromises()
    expect(requests.filter((u) => u.endsWith('/api/user'))).toHaveLength(1)
    expect(w.get('[role="switch"]').attributes('aria-checked')).toBe(String(on))
    expect(shell.store.get('plavex_enabled')).toBe(on)
    expect(w.find('[aria-label="Account is not yet available in Plavex"]').exists()).toBe(!on)
    vi.unstubAllGlobals()
    w.unmount()
  })

  it('switching on again once the account answers takes the warning away', async () => {
    const shell = useFakeShell({ store: { plavex_enabled: false, organization: { id: 12 } } })
    let status = 503
    vi.stubGlobal('fetch', async () => new Response(JSON.stringify({ data: { user_id: 3, organizations: [] } }), { status }))
    const w = mount(PlavexSwitch, { attachTo: body() })
    await flushPromises()
    const warning = () => w.find('[aria-label="Account is not yet available in Plavex"]').exists()
    await w.get('[role="switch"]').trigger('click')
    await flushPromises()
    expect([w.get('[role="switch"]').attributes('aria-checked'), shell.store.get('plavex_enabled'), warning()]).toEqual(['false', false, true])
    status = 200
    await w.get('[role="switch"]').trigger('click')
    await flushPromises()
    expect([w.get('[role="switch"]').attributes('aria-checked'), shell.store.get('plavex_enabled'), warning()]).toEqual(['true', true, false])
    vi.unstubAllGlobals()
    w.unmount()
  })

  it('a store that refuses the write leaves the integration off without asking the account', async () => {
    const shell = useFakeShell({ store: { plavex_enabled: false } })
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const fetch = vi.fn()
    vi.stubGlobal('fetch', fetch)
    const w = mount(PlavexSwitch, { attachTo: body() })
    await flushPromises()
    shell.handlers['plugin:store|set'] = () => {
      throw 'store is read-only'
    }
    await w.get('[role="switch"]').trigger('click')
    await flushPromises()
    expect(w.get('[role="switch"]').attributes('aria-checked')).toBe('false')
    expect(fetch).not.toHaveBeenCalled()
    expect(error).toHaveBeenCalledWith('[plavexSwitch] plavex_enabled:', 'store is read-only')
    error.mockRestore()
    vi.unstubAllGlobals()
    w.unmount()
  })
})
