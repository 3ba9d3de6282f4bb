import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { useFakeShell } from '@/test-support'
import { useAppStates } from './appStates'
import { useSessionStore } from './sessionStore'

interface Sent {
  method: string
  url: URL
  body: any
}

/** Answers the page's requests from a function of the request; a promise answer holds the reply back. */
function stubApi(answer: (r: Sent) => unknown | Promise<unknown>) {
  const sent: Sent[] = []
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const r = { method: init.method ?? 'GET', url: new URL(url), body: init.body ? JSON.parse(String(init.body)) : undefined }
    sent.push(r)
    const a = (await answer(r)) as { status?: number; body?: unknown } | undefined
    return new Response(JSON.stringify(a?.body ?? {}), { status: a?.status ?? 200 })
  })
  return sent
}

function deferred<T>() {
  let resolve!: (v: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

const session = (id: number, extra: Record<string, unknown> = {}) => ({ id, name: `S${id}`, type: 'drop-in', status: 'waiting', duration: 60, ...extra })

describe('session list', () => {
  beforeEach(() => useFakeShell({ services: { apiUrl: 'http://api.test' } }))
  afterEach(() => vi.unstubAllGlobals())

  it('sends the organisation and every filter, and marks the active session registered', async () => {
    const sent = stubApi(() => ({ body: { data: [session(1), session(2)], meta: { active_session_id: 2, is_finished: false } } }))
    useAppStates().setOrgValue({ id: 12, name: 'Org' })
    const store = useSessionStore()
    await store.fetch()
    expect(sent[0].url.search).toBe('?org_id=12&channel&type&date&completed=0&source=user&keyword&day_start&day_ends')
    expect(store.sessions.map((s) => s.registered)).toEqual([undefined, true])
    expect(store.active_session).toEqual({ active_session_id: 2, is_finished: false })
  })

  it('leaves out the organisation when none is selected, and marks nothing without an active session', async () => {
    const sent = stubApi(() => ({ body: { data: [session(1)], meta: {} } }))
    const store = useSessionStore()
    store.resetFilters()
    await store.fetch()
    expect(sent[0].url.searchParams.has('org_id')).toBe(false)
    expect(sent[0].url.searchParams.has('day_start')).toBe(false)
    expect(store.sessions[0].registered).toBeUndefined()
  })

  it('drops a reply that arrives after the reply of a newer request', async () => {
    const slow = deferred<unknown>()
    stubApi((r) => (r.url.searchParams.get('completed') === '0' ? slow.promise : { body: { data: [session(9)], meta: { active_session_id: null } } }))
    const store = useSessionStore()
    const first = store.fetch()
    store.setFilters({ completed: 1 })
    await store.fetch()
    expect(store.sessions.map((s) => s.id)).toEqual([9])
    slow.resolve({ body: { data: [session(1), session(2)], meta: { active_session_id: 1 } } })
    await first
    expect(store.sessions.map((s) => s.id)).toEqual([9])
    expect(store.active_session).toEqual({ active_session_id: null })
  })

  it('a failed list leaves the list empty and rejects with the error body', async () => {
    stubApi(() => ({ status: 500, body: { message: 'boom' } }))
    const store = useSessionStore()
    store.sessions = [session(1) as any]
    await expect(store.fetch()).rejects.toEqual({ message: 'boom' })
    expect(store.sessions).toEqual([])
  })

  it('clearing a non-empty search reloads the lists; resetting an empty one does not', async () => {
    const store = useSessionStore()
    store.filters.keyword = 'focus'
    await nextTick()
    expect(store.filterTrigger).toBe(0)
    store.filters.keyword = ''
    expect(store.filterTrigger).toBe(1)
    store.resetFilters()
    expect(store.filterTrigger).toBe(1)
    expect(store.filters.date).toMatch(/^\d{4}-\d{2}-\d{2}$/)
  })
})

describe('one session and the clock offset', () => {
  beforeEach(() => useFakeShell({ services: { apiUrl: 'http://api.test' } }))
  afterEach(() => {
    vi.unstubAllGlobals()
    vi.useRealTimers()
  })

  it.each([
    ['a text server time', '2025-06-02T10:00:05.000Z', 4800],
    ['milliseconds', Date.parse('2025-06-02T10:00:05.000Z'), 4800],
    ['no server time keeps the offset', undefined, 1234],
    ['zero keeps the offset', 0, 1234],
    ['a text that is no time keeps the offset', 'soon', 1234],
  ])('%s', async (_name, serverTime, offset) => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(Date.parse('2025-06-02T10:00:00.000Z'))
    stubApi(() => {
      vi.setSystemTime(Date.parse('2025-06-02T10:00:00.400Z'))
      return { body: { data: session(5), meta: { user_participation: { id: 905 } }, server_time: serverTime } }
    })
    useAppStates().clockOffset = 1234
    const store = useSessionStore()
    await store.get(5)
    expect(useAppStates().clockOffset).toBe(offset)
    expect(store.session.id).toBe(5)
    expect(store.session_meta.user_participation?.id).toBe(905)
  })
})

describe('countdown start', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(Date.parse('2025-06-02T10:00:00.000Z'))
  })
  afterEach(() => vi.useRealTimers())

  it.each([
    ['90 s ahead with the server 40 s ahead', '2025-06-02T10:01:30.000Z', 40_000, 50],
    ['an end already past', '2025-06-02T09:00:00.000Z', 0, 0],
  ])('%s', async (_name, end, offset, seconds) => {
    const shell = useFakeShell({ handlers: { start_timer: () => null } })
    useAppStates().clockOffset = offset
    const store = useSessionStore()
    store.session_meta = { user_participation: { id: 1, session_ends: end } }
    await store.startTimer()
    expect(shell.callsOf('start_timer')).toEqual([{ cmd: 'start_timer', args: { initialSeconds: seconds } }])
    const logs = shell.callsOf('plugin:log|log').map((c) => c.args.message)
    expect(logs).toContain(`[startTimer] endDate: ${end} | clockOffset: ${offset} ms | initialSeconds: ${seconds}`)
    expect(logs).toContain('[startTimer] invoke success')
  })

  it('without a participation starts nothing, and a refused start is only logged', async () => {
    const shell = useFakeShell({ handlers: { start_timer: () => { throw 'busy' } } })
    const store = useSessionStore()
    await store.startTimer()
    expect(shell.callsOf('start_timer')).toHaveLength(0)
    store.session_meta = { user_participation: { id: 1, session_ends: '2025-06-02T10:05:00Z' } }
    await expect(store.startTimer()).resolves.toBeUndefined()
    const logs = shell.callsOf('plugin:log|log').map((c) => [c.args.level, c.args.message])
    expect(logs).toContainEqual(['error', '[startTimer] session_ends is missing from user_participation'])
    expect(logs).toContainEqual(['error', '[startTimer] invoke failed: busy'])
  })
})

describe('session form', () => {
  afterEach(() => vi.useRealTimers())

  it('clearForm resets the session fields and keeps the blocker and mute choices', () => {
    useFakeShell()
    const store = useSessionStore()
    Object.assign(store.formModel, { id: 4, name: 'x', type: 'standard', is_recurring: 1, occurrence: 'weekly', recurring_days: ['M'], website_blocker_enabled: false, snooze_enabled: false })
    store.clearForm()
    expect(store.formModel).toMatchObject({ id: null, name: '', type: 'drop-in', is_recurring: 0, occurrence: 'daily', recurring_days: [], website_blocker_enabled: false, snooze_enabled: false })
  })

  it('just before midnight the default start names tomorrow at 12:00 AM, not a time already past', () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date(2025, 5, 2, 23, 55))
    useFakeShell()
    const store = useSessionStore()
    expect(store.formModel.time).toBe('12:00 AM')
    expect(store.formModel.schedule).toMatch(/^2025-06-03 [+-]\d{2}:\d{2}$/)
    vi.setSystemTime(new Date(2025, 5, 2, 10, 41))
    store.clearForm()
    expect(store.formModel).toMatchObject({ time: '10:50 AM', schedule: '' })
  })

  it('save adds the organisation, clears the form and resolves with the new session', async () => {
    useFakeShell({ services: { apiUrl: 'http://api.test' } })
    const sent = stubApi(() => ({ status: 201, body: { data: { id: 77 } } }))
    useAppStates().setOrgValue({ id: 12, name: 'Org' })
    const store = useSessionStore()
    store.formModel.name = 'Deep'
    const reply = await store.save({ ...store.formModel })
    expect(reply.data.id).toBe(77)
    expect(sent[0].body).toMatchObject({ name: 'Deep', org_id: 12 })
    expect(store.formModel.name).toBe('')
    vi.unstubAllGlobals()
  })

  it('fills the blocker data of a copy from the stored settings, a missing website list as none', async () => {
    useFakeShell({ store: { blocker_presets: 'preset' } })
    const sessions = useSessionStore()
    const form = sessions.formModel
    const filled = await sessions.fillBlockerWebsites(form)
    expect(filled.website_blocker).toEqual({ mode: 'preset', category: ['social-media', 'gaming', 'communication', 'crypto', 'news', 'e-commerce'], urls: [] })
    expect(form.website_blocker).toEqual({ mode: 'preset', category: [], urls: [] })
  })

  it('reads the three blocker settings in one round trip of the bridge', async () => {
    const shell = useFakeShell({ store: { blocker_presets: 'custom', blocklist: { urls: ['news.example.com'] }, websites: [], theme: 'dark' } })
    const sessions = useSessionStore()
    const filled = await sessions.fillBlockerWebsites(sessions.formModel)
    expect(filled.website_blocker).toEqual({ mode: 'custom', category: ['custom'], urls: ['news.example.com'] })
    expect(shell.calls.map((c) => c.cmd).filter((cmd) => cmd !== 'plugin:store|load')).toEqual(['plugin:store|entries'])
  })
})
