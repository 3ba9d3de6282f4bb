import { afterEach, describe, expect, it, vi } from 'vitest'
import { useFakeShell } from '@/test-support'
import { CALENDAR_OPEN_LIMIT_MS, calendarLink, calendarTime, useSessionParticipant } from './sessionParticipant'
import { useSessionStore } from './sessionStore'
import type { Session } from '@/types/session'

describe('calendar link', () => {
  it.each([
    ['2025-06-02T09:00:00.000Z', '2025-06-02T09:00:00Z'],
    ['2025-06-02T17:00:00+08:00', '2025-06-02T09:00:00Z'],
    ['2025-12-31T23:59:59.999Z', '2025-12-31T23:59:59Z'],
    ['not a date', ''],
    [undefined, ''],
  ])('%s is written %s', (text, want) => expect(calendarTime(text)).toBe(want))

  it('names the session and its times, in this order', () => {
    const link = calendarLink({ name: 'Deep Focus & Review', utc: { start_date: '2025-06-02T09:00:00.000Z', end_date: '2025-06-02T10:00:00.000Z' } }, 'https://cal.test')
    expect(link).toBe(
      'https://cal.test/calendar/0/deeplink/compose?subject=Deep%20Focus%20%26%20Review&body=Focus%20time%20without%20distractions&startdt=2025-06-02T09:00:00Z&enddt=2025-06-02T10:00:00Z',
    )
  })
})

describe('booking', () => {
  afterEach(() => {
    vi.unstubAllGlobals()
    vi.useRealTimers()
  })
  const booked = { id: 3, name: 'S', utc: { start_date: '2025-06-02T09:00:00Z', end_date: '2025-06-02T10:00:00Z' } } as unknown as Session

  it('opens the calendar only after the booking succeeded, and again for a session already booked', async () => {
    const shell = useFakeShell({ services: { apiUrl: 'http://api.test', calendarUrl: 'https://cal.test' } })
    const f = vi.fn(async () => new Response('{}', { status: 200 }))
    vi.stubGlobal('fetch', f)
    const store = useSessionParticipant()
    await expect((await store.book(booked)).calendar).resolves.toBeUndefined()
    await expect((await store.book(booked)).calendar).resolves.toBeUndefined()
    expect(f.mock.calls.map((c: any[]) => [c[1].method, c[0]])).toEqual([
      ['PUT', 'http://api.test/api/v1/sessions/3/book'],
      ['PUT', 'http://api.test/api/v1/sessions/3/book'],
    ])
    expect(shell.callsOf('plugin:opener|open_url')).toHaveLength(2)
    expect(shell.callsOf('plugin:opener|open_url')[0].args.url).toMatch(/^https:\/\/cal\.test\/calendar\/0\/deeplink\/compose\?subject=S&/)
  })

  it('a refused booking rejects with the server message and opens nothing', async () => {
    const shell = useFakeShell({ services: { apiUrl: 'http://api.test' } })
    vi.stubGlobal('fetch', async () => new Response(JSON.stringify({ message: 'Session is full.' }), { status: 422 }))
    await expect(useSessionParticipant().book(booked)).rejects.toEqual({ message: 'Session is full.' })
    expect(shell.callsOf('plugin:opener|open_url')).toHaveLength(0)
  })

  // The desktop's opener refuses, or never answers: the booking went through all the same.
  it.each([
    ['refuses', () => Promise.reject('no application opens this address'), 'no application opens this address'],
    ['never answers', () => new Promise(() => {}), 'the desktop did not answer'],
  ])('when the desktop %s, the booking shows in the list and the calendar page is said not to have opened', async (_, opener, reason) => {
    vi.useFakeTimers()
    useFakeShell({ services: { apiUrl: 'http://api.test' }, handlers: { 'plugin:opener|open_url': opener } })
    const listed = { ...booked, registered: false, booked: [] } as Session
    useSessionStore().sessions = [listed]
    const server = { ...listed, registered: true, booked: [{ id: 7001, name: 'Dana Demo', avatar: '', initial: 'D' }] }
    vi.stubGlobal('fetch', async () => new Response(JSON.stringify({ data: server }), { status: 200 }))
    const { calendar } = await useSessionParticipant().book(booked)
    const said = calendar.then(() => 'opened', (text) => text)
    expect(useSessionStore().sessions[0]).toMatchObject({ registered: true, booked: server.booked })
    await vi.advanceTimersByTimeAsync(CALENDAR_OPEN_LIMIT_MS)
    await expect(said).resolves.toBe(`The calendar page could not be opened: ${reason}`)
  })

  it('a booking reply without the session still marks the listed one booked', async () => {
    useFakeShell({ services: { apiUrl: 'http://api.test' } })
    useSessionStore().sessions = [{ ...booked, registered: false } as Session]
    vi.stubGlobal('fetch', async () => new Response('{}', { status: 200 }))
    await useSessionParticipant().book(booked)
    expect(useSessionStore().sessions[0].registered).toBe(true)
  })

  it('a refused participant list keeps the previous list', async () => {
    useFakeShell({ services: { apiUrl: 'http://api.test' } })
    vi.stubGlobal('fetch', async () => new Response(JSON.stringify({ data: [{ id: 1, name: 'Ari' }] }), { status: 200 }))
    const store = useSessionParticipant()
    await store.fetch(3)
    vi.stubGlobal('fetch', async () => new Response(JSON.stringify({ message: 'no' }), { status: 403 }))
    await expect(store.fetch(3)).rejects.toEqual({ message: 'no' })
    expect(store.participants.map((p) => p.name)).toEqual(['Ari'])
  })
})
