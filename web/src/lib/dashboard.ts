// The dashboard's decisions, kept apart from its templates: the greeting, ranks as words, the
// level picture by points, titles and their progress units, and the quick start's request.
import { titleUnit } from './achievements'
import { clockSkewMessage, quickStartSchedule } from './sessionForm'
import type { SessionForm } from '@/types/session'
import type { QuickStartForm } from '@/types/quickStart'

export const WELCOME = 'Welcome to Velmora!'

/** The greeting of the local hour: before 12 morning, before 18 afternoon, else evening. */
export function greetingOf(hour: number): string {
  if (hour < 12) return 'Good morning'
  if (hour < 18) return 'Good afternoon'
  return 'Good evening'
}

export const greetingLine = (hour: number, givenName: unknown) => `${greetingOf(hour)}, ${givenName ?? ''}!`

/** "1st", "2nd", "3rd", "4th", "11th", "21st", …; "Unranked" for 0 or none. */
export function ordinal(rank: unknown): string {
  const n = Number(rank)
  if (!Number.isFinite(n) || n <= 0 || rank === null || rank === undefined || rank === '') return 'Unranked'
  const whole = Math.trunc(n)
  const lastTwo = whole % 100
  const suffix = lastTwo >= 11 && lastTwo <= 13 ? 'th' : ({ 1: 'st', 2: 'nd', 3: 'rd' } as Record<number, string>)[whole % 10] ?? 'th'
  return `${whole}${suffix}`
}

export type FfsLevel = 'Starter' | 'Beginner' | 'Proficient' | 'Distinguished' | 'Master'

/** The level whose picture the points earn; no points, or none, count as Starter. */
export function ffsLevel(ffs: unknown): FfsLevel {
  const n = Number(ffs ?? 0)
  if (!Number.isFinite(n) || n <= 12800) return 'Starter'
  if (n <= 54400) return 'Beginner'
  if (n <= 129600) return 'Proficient'
  if (n <= 249600) return 'Distinguished'
  return 'Master'
}

/** The tier of each level among the rank pictures (3 is a level points never reach on their own). */
export const LEVEL_TIER: Record<FfsLevel, number> = { Starter: 1, Beginner: 2, Proficient: 4, Distinguished: 5, Master: 6 }

/** The id of the title picture for a level's title: "title-" and the title in lower case, runs of blanks as "-". */
export const levelTitleId = (title: unknown) => `title-${String(title ?? '').toLowerCase().replace(/\s+/g, '-')}`

export interface Title {
  id: string
  title: string
  description?: string | null
  unlocked?: boolean
  unlocked_at?: string | null
  progress?: number | null
  target?: number | null
}

/** What a locked title says: its description, else its target with the unit ("5 tasks"). */
export function lockedTitleText(t: Title): string {
  if (t.description) return t.description
  const unit = titleUnit(t.id)
  return unit === '%' ? `${t.target ?? 0}%` : `${t.target ?? 0} ${unit}`
}

/** The share of a locked title's target reached, 0 to 100. */
export function titleProgress(t: Title): number {
  const target = Number(t.target ?? 0)
  if (!target) return 0
  return Math.max(0, Math.min(100, (Number(t.progress ?? 0) / target) * 100))
}

// ---- quick start ----------------------------------------------------------------------------

/** The time zone of the quick-start session: the user's, else the computer's own. */
export function quickStartZone(userZone: unknown): string {
  if (typeof userZone === 'string' && userZone) return userZone
  return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC'
}

/**
 * The body of a quick-start request: a copy of the session form with the quick-start settings,
 * started now ("ongoing"), one minute after the server's now in the zone. The form itself is left
 * as it was.
 */
export function quickStartBody(form: SessionForm, quick: QuickStartForm, zone: string, serverNow: number): SessionForm {
  const copy = JSON.parse(JSON.stringify(form)) as SessionForm
  return {
    ...copy,
    status: 'ongoing',
    name: quick.name,
    type: quick.type,
    is_public: quick.is_public,
    duration: quick.duration,
    collaborator: [...quick.collaborator],
    website_blocker_enabled: quick.website_blocker_enabled,
    snooze_enabled: quick.snooze_enabled,
    ...quickStartSchedule(zone, serverNow),
  }
}

export const QUICK_START_FAILED = 'Failed to start session. Please try again.'

/** What a refused quick start tells the user: the clock's drift when that explains it, else a plain failure. */
export function quickStartFailure(e: unknown, now: number = Date.now()): string {
  const serverTime = e && typeof e === 'object' ? (e as { server_time?: unknown }).server_time : undefined
  return (serverTime !== undefined && clockSkewMessage(serverTime, now)) || QUICK_START_FAILED
}
