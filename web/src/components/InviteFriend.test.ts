import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { useFakeShell } from '@/test-support'
import InviteFriend from './InviteFriend.vue'

const mounted: { unmount(): void }[] = []
const referral = () => new Response(JSON.stringify({ data: { referral_code: 'ab/CD 1' } }), { status: 200 })

async function openDialog(store: Record<string, unknown> = {}, failing = false) {
  const shell = useFakeShell({
    services: { apiUrl: 'http://api.test' },
    store,
    handlers: { schedule_invite_reminder: ({ reminderType }) => {
      if (failing) throw 'Unknown reminder type: x'
      return `scheduled ${reminderType}`
    } },
  })
  // Every store write and the command, in the order they happen.
  const order: string[] = []
  const record = (cmd: string) => {
    const h = shell.handlers[cmd]
    shell.handlers[cmd] = (args) => {
      order.push(cmd === 'plugin:store|set' ? `set ${args.key}=${JSON.stringify(args.value)}` : cmd)
      return h(args)
    }
  }
  for (const cmd of ['plugin:store|set', 'plugin:store|save', 'schedule_invite_reminder']) record(cmd)
  const fetch = vi.fn(async (..._args: unknown[]) => referral())
  vi.stubGlobal('fetch', fetch)
  const w = mount(InviteFriend, { attachTo: document.body })
  mounted.push(w)
  await expect(w.vm.show()).resolves.toBe(true)
  await flushPromises()
  return { shell, w, order, fetch }
}

const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement
const dialogOpen = () => !!document.querySelector('[role="dialog"]')

describe('invitation dialog', () => {
  afterEach(() => {
    vi.unstubAllGlobals()
    mounted.splice(0).forEach((w) => w.unmount())
  })

  it('shows the link as the server gave the code', async () => {
    await openDialog()
    const input = document.querySelector('input[aria-label="Invite link"]') as HTMLInputElement
    expect(input.value).toBe('http://api.test/referral/ab/CD 1')
  })

  it.each([
    // choice, days chosen, stored, sent days
    ['remind', 14, ['set invite_reminder_type="remind"', 'set invite_reminder_days=14'], 14],
    ['no-remind', 6, ['set invite_reminder_type="no-remind"', 'set invite_reminder_days=6'], null],
  ])('"Done" with %s and %i days stores the answer, then schedules', async (choice, days, stored, sentDays) => {
    const { shell, order } = await openDialog()
    ;(document.querySelector(`input[value="${choice}"]`) as HTMLInputElement).click()
    const select = document.querySelector('select') as HTMLSelectElement
    if (choice === 'remind') {
      select.value = String(days)
      select.dispatchEvent(new Event('change'))
    } else {
      await flushPromises()
      // The list is usable only with "Remind me in"; the chosen number is stored all the same.
      expect(select.disabled).toBe(true)
      ;(document.querySelector('input[value="remind"]') as HTMLInputElement).click()
      await flushPromises()
      select.value = String(days)
      select.dispatchEvent(new Event('change'))
      ;(document.querySelector(`input[value="${choice}"]`) as HTMLInputElement).click()
    }
    await flushPromises()
    button('Done').click()
    await flushPromises()
    expect(order).toEqual([...stored, 'plugin:store|save', 'schedule_invite_reminder'])
    expect(shell.callsOf('schedule_invite_reminder')[0].args).toEqual({ reminderType: choice, days: sentDays })
    expect(shell.saved).toMatchObject({ invite_reminder_type: choice, invite_reminder_days: days })
    expect(dialogOpen()).toBe(false)
  })

  it('stores "no-action" without touching the days when closed with its button', async () => {
    const { shell, order } = await openDialog({ invite_reminder_days: 30 })
    ;(document.querySelector('button[aria-label="Close"]') as HTMLButtonElement).click()
    await flushPromises()
    expect(order).toEqual(['set invite_reminder_type="no-action"', 'plugin:store|save', 'schedule_invite_reminder'])
    expect(shell.callsOf('schedule_invite_reminder')[0].args).toEqual({ reminderType: 'no-action', days: null })
    expect(shell.saved).toMatchObject({ invite_reminder_type: 'no-action', invite_reminder_days: 30 })
    expect(dialogOpen()).toBe(false)
  })

  it('keeps the answer stored when the core refuses the reminder, and closes', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const { shell } = await openDialog({}, true)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await flushPromises()
    expect(shell.saved).toMatchObject({ invite_reminder_type: 'no-action' })
    expect(err).toHaveBeenCalledWith('Failed to schedule no-action reminder:', 'Unknown reminder type: x')
    expect(dialogOpen()).toBe(false)
    err.mockRestore()
  })

  it('sends nothing without addresses, and every address in one request', async () => {
    const { fetch } = await openDialog()
    button('Send Invite').click()
    await flushPromises()
    expect(fetch).toHaveBeenCalledTimes(1)
    const field = document.querySelector('input[placeholder="Enter email address"]') as HTMLInputElement
    for (const address of ['a@x.test', 'b@x.test']) {
      field.value = address
      field.dispatchEvent(new Event('input'))
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
      await flushPromises()
    }
    button('Send Invite').click()
    await flushPromises()
    expect(fetch).toHaveBeenCalledTimes(2)
    const [url, init] = fetch.mock.calls[1] as [string, RequestInit]
    expect([url, init.method, JSON.parse(String(init.body))]).toEqual(['http://api.test/api/v1/referral/invite', 'POST', { emails: ['a@x.test', 'b@x.test'] }])
  })

  it('does not open, and settles, when the referral code cannot be had', async () => {
    useFakeShell()
    const err = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{"message":"down"}', { status: 503 })))
    const w = mount(InviteFriend, { attachTo: document.body })
    mounted.push(w)
    await expect(w.vm.show()).resolves.toBe(false)
    expect(dialogOpen()).toBe(false)
    err.mockRestore()
  })
})
