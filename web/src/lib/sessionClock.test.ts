import { afterEach, describe, expect, it } from 'vitest'
import type { Session } from '@/types/session'
import { calendarCells, calendarDays, groupSessions } from './lobby'
import { computerZone, dayIn, sessionZone, startTime, wallClock } from './sessionClock'
import { defaultSessionDay, defaultSessionTime } from './sessionForm'
import { timeFields } from './wizard'

const computer = process.env.TZ
afterEach(() => {
  if (computer === undefined) delete process.env.TZ
  else process.env.TZ = computer
})

// 10:00 AM in UTC on 2027-03-16 is 6:00 AM in New York (summer time); 02:30 UTC on the 17th is
// still the 16th there. The server writes the start as an instant and its clock text in the
// profile's zone.
const session = (id: number, schedule: string, time_start: string): Session =>
  ({ id, name: `S${id}`, type: 'standard', status: 'waiting', duration: 60, schedule, time_start }) as Session
const morning = session(1, '2027-03-16T10:00:00.000Z', '')
const night = session(2, '2027-03-17T02:30:00.000Z', '')
const now = Date.parse('2027-03-16T03:55:00Z') // 11:55 PM of the 15th in New York

describe('one clock for a session, whatever the computer\'s zone', () => {
  it.each([
    // computer, profile: the profile's zone wins both ways
    ['America/New_York', 'UTC', ['Mar 16, 2027 10:00 AM', 'Mar 17, 2027 02:30 AM'], ['10:00 AM', '2:30 AM'], ['0:10', '1:2'], 'March 16 - March 18', ['4:00 AM', '2027-03-16']],
    ['UTC', 'America/New_York', ['Mar 16, 2027 06:00 AM', 'Mar 16, 2027 10:30 PM'], ['6:00 AM', '10:30 PM'], ['1:6', '1:22'], 'March 15 - March 17', ['12:00 AM', '2027-03-16']],
    // The same zone on both sides reads the same.
    ['America/New_York', 'America/New_York', ['Mar 16, 2027 06:00 AM', 'Mar 16, 2027 10:30 PM'], ['6:00 AM', '10:30 PM'], ['1:6', '1:22'], 'March 15 - March 17', ['12:00 AM', '2027-03-16']],
  ])('computer in %s, profile in %s', (computerTz, profile, headings, times, cells, range, [defaultTime, defaultDay]) => {
    process.env.TZ = computerTz
    expect(computerZone()).toBe(computerTz)
    const zone = sessionZone(profile)
    expect(zone).toBe(profile)
    // The list's headings and the cards.
    expect(groupSessions([morning, night], zone).map((g) => g.heading)).toEqual(headings)
    expect([morning, night].map((s) => startTime(s, zone))).toEqual(times)
    // The calendar's days and cells.
    const days = calendarDays(0, 3, zone, now)
    expect(`${days[0].format('MMMM D')} - ${days[2].format('MMMM D')}`).toBe(range)
    expect([...calendarCells([morning, night], days[0], 3, zone).keys()]).toEqual(cells)
    // A new session's defaults and the time picker's empty value: now, rounded up, on that clock.
    expect([defaultSessionTime(now, zone), defaultSessionDay(now, zone)]).toEqual([defaultTime, defaultDay])
    const [hour, minute] = defaultTime.split(/[: ]/)
    expect(timeFields('', now, zone)).toMatchObject({ hour, minute })
  })

  it('without a zone the system knows, the computer\'s own zone is the clock', () => {
    process.env.TZ = 'Asia/Tokyo'
    for (const profile of [undefined, null, '', 'Nowhere/Land']) expect(sessionZone(profile)).toBe('Asia/Tokyo')
    expect(startTime(morning, sessionZone(null))).toBe('7:00 PM')
    expect(dayIn(sessionZone(null), now)).toBe('2027-03-16')
  })

  it('a start that does not parse keeps the server\'s text; the wall clock ignores seconds', () => {
    expect(startTime(session(3, 'soon', '9:05 AM'), 'UTC')).toBe('9:05 AM')
    expect(wallClock('2027-03-16T10:00:59Z', 'UTC')!.format('HH:mm:ss')).toBe('10:00:00')
    expect(wallClock(undefined, 'UTC')).toBeNull()
  })

  it('days across a daylight-saving change stay whole days on the zone\'s clock', () => {
    process.env.TZ = 'UTC'
    // New York moves to summer time in the night of the 14th.
    const days = calendarDays(0, 3, 'America/New_York', Date.parse('2027-03-13T17:00:00Z'))
    expect(days.map((d) => d.format('YYYY-MM-DD HH:mm'))).toEqual(['2027-03-13 00:00', '2027-03-14 00:00', '2027-03-15 00:00'])
    const early = session(4, '2027-03-15T04:30:00Z', '') // 12:30 AM on the 15th in New York
    expect([...calendarCells([early], days[0], 3, 'America/New_York').keys()]).toEqual(['2:0'])
  })
})
