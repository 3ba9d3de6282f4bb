import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { useFakeShell } from '@/test-support'
import ExternalTasks from './externalTasks.vue'

const API = 'http://api.test'
const HUDDLES = [
  { huddle_id: 1, name: 'Design', task_frequency: 'daily' },
  { huddle_id: 2, name: 'Platform', task_frequency: 'daily' },
]
const priority = (id: number, title: string) => ({ task_id: id, task: { task_id: id, title, priority: '1-big', status: 'todo' } })

/**
 * The OKR service: the account, the huddles, and the tasks of a huddle, whose replies the test
 * may hold back (`held`) to let them arrive out of order.
 */
function plavexService(options: { account?: 'ok' | 'unreachable'; huddles?: unknown[] } = {}) {
  const asked: string[] = []
  const taskQueries: URLSearchParams[] = []
  const held = new Map<number, () => void>()
  vi.stubGlobal('fetch', async (url: string) => {
    const u = new URL(url)
    asked.push(u.pathname)
    const json = (body: unknown) => new Response(JSON.stringify(body), { status: 200 })
    if (u.pathname === '/plavex/api/user') {
      if (options.account === 'unreachable') throw new TypeError('Failed to fetch')
      return json({ data: { user_id: 5, organizations: [{ kestrune_id: 12, uuid: 'org-12' }] } })
    }
    if (u.pathname === '/plavex/api/huddles') return json({ data: options.huddles ?? HUDDLES })
    if (u.pathname === '/plavex/api/task_priorities') {
      taskQueries.push(u.searchParams)
      const huddle = Number(u.searchParams.get('huddle_id'))
      const reply = json({ data: [priority(huddle * 10, `Task of huddle ${huddle}`)] })
      if (!held.has(huddle)) return reply
      await new Promise<void>((release) => held.set(huddle, release))
      return reply
    }
    return new Response('{}', { status: 404 })
  })
  return { asked, taskQueries, hold: (huddle: number) => held.set(huddle, () => undefined), release: (huddle: number) => held.get(huddle)?.() }
}

const open = async () => {
  const w = mount(ExternalTasks, { props: { modelValue: true }, attachTo: document.body })
  await flushPromises()
  return w
}
const dialogText = () => document.querySelector('.ext')?.textContent ?? ''
const chooseHuddle = async (id: number) => {
  const select = document.querySelector('select[aria-label="Huddle"]') as HTMLSelectElement
  select.value = String(id)
  select.dispatchEvent(new Event('change'))
  await flushPromises()
}

afterEach(() => {
  vi.unstubAllGlobals()
  document.body.innerHTML = ''
})

describe('task import dialog', () => {
  const signedIn = { services: { apiUrl: API, plavexApi: `${API}/plavex` }, store: { plavex_enabled: true, organization: { id: 12, name: 'Demo' } } }

  it('asks the OKR account once in a window, not at every opening', async () => {
    useFakeShell(signedIn)
    const service = plavexService()
    for (let i = 0; i < 2; i++) {
      const w = await open()
      expect(dialogText()).toContain('Task of huddle 1')
      w.unmount()
    }
    expect(service.asked.filter((p) => p === '/plavex/api/user')).toHaveLength(1)
    expect(service.asked.filter((p) => p === '/plavex/api/huddles')).toHaveLength(2)
  })

  it('an unreachable OKR service is not taken for an organisation that is not synchronised', async () => {
    useFakeShell(signedIn)
    plavexService({ account: 'unreachable' })
    const w = await open()
    expect(dialogText()).toContain('Connecting to Plavex')
    expect(dialogText()).not.toContain("isn't sync")
    w.unmount()
  })

  it('another huddle starts again at today, in the week of today', async () => {
    useFakeShell(signedIn)
    plavexService()
    const w = await open()
    document.querySelector<HTMLButtonElement>('[aria-label="Go to previous week"]')!.click()
    await flushPromises()
    expect(document.querySelector<HTMLButtonElement>('[aria-label="Go to next week"]')!.disabled).toBe(false)
    await chooseHuddle(2)
    expect(document.querySelector<HTMLButtonElement>('[aria-label="Go to next week"]')!.disabled).toBe(true)
    expect(document.querySelector('.d-day.on')).not.toBeNull()
    expect(dialogText()).toContain('( today )')
    w.unmount()
  })

  it('drops the tasks of a huddle that was left before they came', async () => {
    useFakeShell(signedIn)
    const service = plavexService()
    service.hold(1)
    const w = await open()
    await chooseHuddle(2)
    expect(dialogText()).toContain('Task of huddle 2')
    service.release(1)
    await flushPromises()
    expect(dialogText()).toContain('Task of huddle 2')
    expect(dialogText()).not.toContain('Task of huddle 1')
    w.unmount()
  })

  it('a weekly huddle asks for the whole week, up to its last day, this week and the one before', async () => {
    // A Wednesday: its week runs from Sunday 15 to Saturday 21 March.
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date(2026, 2, 18, 10, 0))
    try {
      useFakeShell(signedIn)
      const service = plavexService({ huddles: [{ huddle_id: 3, name: 'Weekly OKRs', task_frequency: 'weekly' }] })
      const w = await open()
      expect(dialogText()).toContain('March 15 - March 21')
      expect(dialogText()).toContain('( this week )')
      document.querySelector<HTMLButtonElement>('[aria-label="Go to previous week"]')!.click()
      await flushPromises()
      expect(dialogText()).toContain('( previous week )')
      const asked = service.taskQueries.map((q) => [q.get('or_earlier_priority_date'), q.get('by_week'), q.has('priority_date')])
      expect(asked).toEqual([['2026-03-21', 'true', false], ['2026-03-14', 'true', false]])
      w.unmount()
    } finally {
      vi.useRealTimers()
    }
  })
})
