// The lobby's decisions, kept apart from its templates: the list's groups, the calendar's cells
// and colours, and what a card offers.
import type { Dayjs } from 'dayjs'
import type { ActiveSession, Session } from '@/types/session'
import { todayIn, wallClock } from './sessionClock'

export const LIVE_HEADING = 'Live now'
export const GROUP_KEY_FORMAT = 'MMM DD, YYYY hh:mm A'

export interface SessionGroup {
  heading: string
  live: boolean
  sessions: Session[]
}

/** The user's own running session that they have not finished: its card offers "Continue". */
export function isContinuable(session: Session, meta: ActiveSession): boolean {
  return meta.active_session_id !== undefined && meta.active_session_id !== null && session.id === meta.active_session_id && meta.is_finished !== true
}

/**
 * The list's groups: every start time with ended sessions, then "Live now" with every running
 * session, then every start time with waiting sessions; keys (start times in the zone) in the
 * order they first appear.
 */
export function groupSessions(sessions: Session[], zone: string): SessionGroup[] {
  const keys: string[] = []
  const ended = new Map<string, Session[]>()
  const waiting = new Map<string, Session[]>()
  const live: Session[] = []
  for (const s of sessions) {
    if (s.status === 'ongoing') {
      live.push(s)
      continue
    }
    if (s.status !== 'ended' && s.status !== 'waiting') continue
    const key = wallClock(s.schedule, zone)?.format(GROUP_KEY_FORMAT) ?? String(s.schedule ?? '')
    if (!keys.includes(key)) keys.push(key)
    const into = s.status === 'ended' ? ended : waiting
    into.set(key, [...(into.get(key) ?? []), s])
  }
  const groups: SessionGroup[] = []
  for (const k of keys) if (ended.has(k)) groups.push({ heading: k, live: false, sessions: ended.get(k)! })
  if (live.length) groups.push({ heading: LIVE_HEADING, live: true, sessions: live })
  for (const k of keys) if (waiting.has(k)) groups.push({ heading: k, live: false, sessions: waiting.get(k)! })
  return groups
}

export const HOUR_ROW_PX = 70

/** The shown days of the calendar: `span` days from today plus `offset`, on the zone's wall clock. */
export function calendarDays(offset: number, span: number, zone: string, now: number = Date.now()): Dayjs[] {
  const first = todayIn(zone, now).add(offset, 'day')
  return Array.from({ length: span }, (_, i) => first.add(i, 'day'))
}

/** "June 2 - June 4". */
export function rangeTitle(days: Dayjs[]): string {
  if (!days.length) return ''
  return `${days[0].format('MMMM D')} - ${days[days.length - 1].format('MMMM D')}`
}

/** The sessions of each shown cell, keyed "day index:hour" of their start in the zone (`firstDay` from `calendarDays`). */
export function calendarCells(sessions: Session[], firstDay: Dayjs, span: number, zone: string): Map<string, Session[]> {
  const cells = new Map<string, Session[]>()
  const start = firstDay.startOf('day')
  for (const s of sessions) {
    const at = wallClock(s.schedule, zone)
    if (!at) continue
    const index = at.startOf('day').diff(start, 'day')
    if (index < 0 || index >= span) continue
    const key = `${index}:${at.hour()}`
    cells.set(key, [...(cells.get(key) ?? []), s])
  }
  return cells
}

export type ChipColour = 'green' | 'yellow' | 'white' | 'blue' | 'grey'

export function chipColour(s: Session): ChipColour {
  if (s.is_user_completed) return 'green'
  if (s.status === 'ongoing') return 'yellow'
  if (s.status === 'ended') return 'white'
  return s.is_public ? 'blue' : 'grey'
}

/** What a cell shows: up to two chips, or the first one and "+N more". */
export function cellContent(list: Session[]): { chips: Session[]; more: number } {
  return list.length <= 2 ? { chips: list, more: 0 } : { chips: list.slice(0, 1), more: list.length - 1 }
}

/** Where the grid scrolls to show the current hour. */
export const hourScroll = (hour: number) => Math.max(0, hour * HOUR_ROW_PX - HOUR_ROW_PX)

/** The card's action on the right: by the session's state and the user's part in it. */
export type CardAction = 'completed' | 'continue' | 'join' | 'calendar' | 'book' | 'ended'

export function cardAction(s: Session, meta: ActiveSession): CardAction {
  if (s.status === 'ongoing') {
    if (s.is_user_completed) return 'completed'
    return isContinuable(s, meta) ? 'continue' : 'join'
  }
  if (s.status === 'ended') return 'ended'
  return s.registered ? 'calendar' : 'book'
}

/**
 * How far the list scrolls after a fetch to show the running sessions: their heading comes to
 * 100 px below the top when it lies out of sight (`top` px below the top of a view `height` px
 * high); a heading already in sight stays where it is, and so does the page's own heading.
 */
export function liveScroll(top: number, height: number): number {
  return top < 0 || top > height - 100 ? top - 100 : 0
}

/** The join dialog's duration choices: 30 to 180 minutes in steps of 10, and a fixed duration that is none of them. */
export function durationChoices(fixed?: number | null): number[] {
  const steps = Array.from({ length: 16 }, (_, i) => 30 + i * 10)
  return fixed && fixed > 0 && !steps.includes(fixed) ? [...steps, fixed].sort((a, b) => a - b) : steps
}
