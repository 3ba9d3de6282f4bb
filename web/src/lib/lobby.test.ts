import { describe, expect, it } from 'vitest'
import dayjs from 'dayjs'
import type { Session } from '@/types/session'
import { calendarCells, calendarDays, cardAction, cellContent, chipColour, groupSessions, hourScroll, liveScroll, rangeTitle } from './lobby'
import { computerZone } from './sessionClock'

// These cases read their times on the computer's own clock (the zone tables are in sessionClock.test.ts).
const zone = computerZone()

const at = (text: string) => dayjs(text).format()
const session = (id: number, status: Session['status'], schedule: string, extra: Partial<Session> = {}): Session =>
  ({ id, name: `S${id}`, type: 'standard', status, duration: 60, schedule: at(schedule), ...extra }) as Session

describe('list groups', () => {
  it('ended ones under their time first, then "Live now", then the waiting ones under the same time', () => {
    const groups = groupSessions([
      session(1, 'ended', '2025-06-02T09:00'),
      session(2, 'ended', '2025-06-02T09:00'),
      session(3, 'ongoing', '2025-06-02T08:00'),
      session(4, 'waiting', '2025-06-02T09:00'),
    ], zone)
    expect(groups.map((g) => [g.heading, g.sessions.map((s) => s.id)])).toEqual([
      ['Jun 02, 2025 09:00 AM', [1, 2]],
      ['Live now', [3]],
      ['Jun 02, 2025 09:00 AM', [4]],
    ])
    expect(groups.map((g) => g.live)).toEqual([false, true, false])
  })

  it('keys keep the order in which they first appear, and other statuses are left out', () => {
    const groups = groupSessions([
      session(1, 'waiting', '2025-06-03T10:00'),
      session(2, 'waiting', '2025-06-02T10:00'),
      session(3, 'cancelled' as Session['status'], '2025-06-02T11:00'),
      session(4, 'waiting', '2025-06-03T10:00'),
    ], zone)
    expect(groups.map((g) => [g.heading, g.sessions.map((s) => s.id)])).toEqual([
      ['Jun 03, 2025 10:00 AM', [1, 4]],
      ['Jun 02, 2025 10:00 AM', [2]],
    ])
    expect(groupSessions([], zone)).toEqual([])
  })
})

describe('the scroll to the running sessions', () => {
  // A view 600 px high: a heading in its last 100 px, or out of it, comes to 100 px below the top.
  it.each([
    ['above the view', -40, -140],
    ['at the top', 0, 0],
    ['in the middle', 300, 0],
    ['just above the last 100 px', 500, 0],
    ['just inside the last 100 px', 501, 401],
    ['at the bottom edge', 600, 500],
    ['below the view', 900, 800],
  ])('a heading %s (%i px below the top) scrolls by %i', (_, top, by) => expect(liveScroll(top, 600)).toBe(by))
})

describe('card action', () => {
  const meta = { active_session_id: 7, is_finished: false }
  it.each([
    ['running, completed by the user', session(1, 'ongoing', '2025-06-02T09:00', { is_user_completed: true }), 'completed'],
    ['running, the user\'s active one', session(7, 'ongoing', '2025-06-02T09:00'), 'continue'],
    ['running, someone else\'s', session(8, 'ongoing', '2025-06-02T09:00'), 'join'],
    ['waiting and booked', session(2, 'waiting', '2025-06-02T09:00', { registered: true }), 'calendar'],
    ['waiting', session(3, 'waiting', '2025-06-02T09:00'), 'book'],
    ['ended', session(4, 'ended', '2025-06-02T09:00'), 'ended'],
  ])('%s', (_name, s, want) => expect(cardAction(s, meta)).toBe(want))

  it('an active session the user has finished offers "Join Session"', () => {
    expect(cardAction(session(7, 'ongoing', '2025-06-02T09:00'), { active_session_id: 7, is_finished: true })).toBe('join')
  })
})

describe('calendar', () => {
  const today = dayjs('2025-06-02T15:30').valueOf()

  it('shows span days from today plus the offset, titled by the first and last', () => {
    expect(rangeTitle(calendarDays(0, 3, zone, today))).toBe('June 2 - June 4')
    expect(rangeTitle(calendarDays(5, 5, zone, today))).toBe('June 7 - June 11')
    expect(rangeTitle(calendarDays(-3, 3, zone, today))).toBe('May 30 - June 1')
  })

  it('puts each session in the cell of its day and local hour, and leaves out days not shown', () => {
    const first = calendarDays(0, 3, zone, today)[0]
    const cells = calendarCells(
      [
        session(1, 'waiting', '2025-06-02T09:00'),
        session(2, 'waiting', '2025-06-02T09:59'),
        session(3, 'waiting', '2025-06-04T23:10'),
        session(4, 'waiting', '2025-06-05T09:00'),
        session(5, 'waiting', '2025-06-01T09:00'),
      ],
      first,
      3,
      zone,
    )
    expect([...cells.entries()].map(([k, v]) => [k, v.map((s) => s.id)])).toEqual([
      ['0:9', [1, 2]],
      ['2:23', [3]],
    ])
  })

  it('a cell of three shows the first one and "+2 more"', () => {
    const three = [1, 2, 3].map((id) => session(id, 'waiting', '2025-06-02T09:00'))
    expect(cellContent(three)).toEqual({ chips: [three[0]], more: 2 })
    expect(cellContent(three.slice(0, 2))).toEqual({ chips: three.slice(0, 2), more: 0 })
  })

  it.each([
    [{ is_user_completed: true, status: 'ongoing' }, 'green'],
    [{ status: 'ongoing' }, 'yellow'],
    [{ status: 'ended' }, 'white'],
    [{ status: 'waiting', is_public: 1 }, 'blue'],
    [{ status: 'waiting', is_public: 0 }, 'grey'],
  ])('chip colour of %j is %s', (fields, colour) => {
    expect(chipColour({ ...session(1, 'waiting', '2025-06-02T09:00'), ...fields } as Session)).toBe(colour)
  })

  it('scrolls to one hour before the current one', () => {
    expect(hourScroll(0)).toBe(0)
    expect(hourScroll(1)).toBe(0)
    expect(hourScroll(9)).toBe(560)
  })
})
