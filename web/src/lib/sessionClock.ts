// The one clock a session's times are read on. The date picker writes the profile's zone offset,
// the server writes its clock texts in the profile's zone, and the quick start and the edit form
// count in it: so every view of a session's time (headings, cards, calendar, details, forms)
// shows that zone, whatever the computer's own zone is; the computer's zone stands in only while
// the profile names none the system knows.
import dayjs, { type Dayjs } from 'dayjs'
import utc from 'dayjs/plugin/utc'
import type { Session } from '@/types/session'

dayjs.extend(utc)

/** The computer's own time zone. */
export const computerZone = (): string => Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC'

/** Whether the system knows the zone. */
export function knownZone(zone: string | null | undefined): zone is string {
  if (!zone) return false
  try {
    new Intl.DateTimeFormat('en-US', { timeZone: zone })
    return true
  } catch {
    return false
  }
}

/** The zone a session's times are shown in: the profile's, or the computer's when it names none the system knows. */
export const sessionZone = (profileZone: string | null | undefined): string => (knownZone(profileZone) ? profileZone : computerZone())

export interface ZoneParts {
  year: string
  month: string
  day: string
  hour: number
  minute: number
  offsetName: string
}

/** The instant's calendar parts and short offset name ("GMT-4") in the zone; null for an unknown zone. */
export function zoneParts(zone: string, instant: Date): ZoneParts | null {
  let parts: Intl.DateTimeFormatPart[]
  try {
    parts = new Intl.DateTimeFormat('en-US', {
      timeZone: zone,
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      hourCycle: 'h23',
      timeZoneName: 'shortOffset',
    }).formatToParts(instant)
  } catch {
    return null
  }
  const get = (type: string) => parts.find((p) => p.type === type)?.value ?? ''
  return {
    year: get('year'),
    month: get('month'),
    day: get('day'),
    hour: Number(get('hour')) % 24,
    minute: Number(get('minute')),
    offsetName: get('timeZoneName'),
  }
}

/**
 * The zone's wall clock at an instant (a date-time text, milliseconds or a Date), to the minute,
 * as a date in UTC mode whose fields read as that clock: its formatting and its day and hour
 * arithmetic never meet the computer's own zone or a daylight-saving change. Null for an
 * instant that does not parse or a zone the system does not know.
 */
export function wallClock(instant: string | number | Date | null | undefined, zone: string): Dayjs | null {
  if (instant === null || instant === undefined || instant === '') return null
  const at = dayjs(instant)
  if (!at.isValid()) return null
  const p = zoneParts(zone, at.toDate())
  if (!p) return null
  return dayjs.utc(Date.UTC(Number(p.year), Number(p.month) - 1, Number(p.day), p.hour, p.minute))
}

/** Today in the zone, as the start of its day on the zone's wall clock. */
export const todayIn = (zone: string, now: number | Date = Date.now()): Dayjs => wallClock(now, zone)!.startOf('day')

/** "YYYY-MM-DD" of today in the zone. */
export const dayIn = (zone: string, now: number | Date = Date.now()): string => todayIn(zone, now).format('YYYY-MM-DD')

/** The session's start as a clock text ("2:40 PM") in the zone; the server's own text when its start does not parse. */
export function startTime(session: Pick<Session, 'schedule' | 'time_start'>, zone: string): string {
  return wallClock(session.schedule, zone)?.format('h:mm A') ?? session.time_start ?? ''
}
