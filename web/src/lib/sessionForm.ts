// The small routines the session forms share: start times as clock texts, days and offsets in
// the user's time zone, the clock-skew warning and the website-blocker data of a request.

import type { Dayjs } from 'dayjs'
import type { WebsiteBlocker } from '@/types/session'
import { computerZone, wallClock, zoneParts } from './sessionClock'

const pad = (n: number) => String(n).padStart(2, '0')

/** "h:mm AM" of a 24-hour hour and minute. */
export function clockText(hour: number, minute: number): string {
  const h = hour % 12 === 0 ? 12 : hour % 12
  return `${h}:${pad(minute)} ${hour < 12 ? 'AM' : 'PM'}`
}

/**
 * A new session's default start: now on the zone's wall clock, rounded up to the next multiple
 * of 10 minutes (a whole 10 stays; 60 rolls into the next hour, and 23:55 into the next day).
 */
export function defaultStart(now: number | Date = Date.now(), zone: string = computerZone()): Dayjs {
  const wall = wallClock(now, zone) ?? wallClock(now, computerZone())!
  return wall.add((10 - (wall.minute() % 10)) % 10, 'minute')
}

/** The default start time, as a clock text. */
export function defaultSessionTime(now: number | Date = Date.now(), zone?: string): string {
  const t = defaultStart(now, zone)
  return clockText(t.hour(), t.minute())
}

/** The day ("YYYY-MM-DD") the default start time falls on: the next day in the last minutes before midnight. */
export function defaultSessionDay(now: number | Date = Date.now(), zone?: string): string {
  return defaultStart(now, zone).format('YYYY-MM-DD')
}

/** "+05:30" from a short offset name ("GMT+5:30", "GMT-4", "GMT"); null when it is none of these. */
function offsetFromName(name: string): string | null {
  if (name === 'GMT' || name === 'UTC') return '+00:00'
  const m = /^(?:GMT|UTC)([+-])(\d{1,2})(?::(\d{2}))?$/.exec(name)
  if (!m) return null
  return `${m[1]}${pad(Number(m[2]))}:${m[3] ?? '00'}`
}

/** The computer's own UTC offset at the instant. */
export function localOffset(instant: Date = new Date()): string {
  const minutes = -instant.getTimezoneOffset()
  const sign = minutes < 0 ? '-' : '+'
  const abs = Math.abs(minutes)
  return `${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`
}

/**
 * The UTC offset of a time zone at the instant, or null when the zone is missing or cannot be
 * formatted (the edit form then appends no offset to the day).
 */
export function zoneOffset(zone: string | null | undefined, instant: Date = new Date()): string | null {
  if (!zone) return null
  const parts = zoneParts(zone, instant)
  return parts ? offsetFromName(parts.offsetName) : null
}

/**
 * The offset the date picker writes: the zone's; for an "Etc/GMT±N" name that cannot be formatted
 * those hours with the sign reversed (such names count west of Greenwich as plus); otherwise the
 * computer's own offset.
 */
export function pickerZoneOffset(zone: string | null | undefined, instant: Date = new Date()): string {
  const offset = zoneOffset(zone, instant)
  if (offset) return offset
  const m = zone ? /^Etc\/GMT([+-])(\d{1,2})$/.exec(zone) : null
  if (m) return `${m[1] === '+' ? '-' : '+'}${pad(Number(m[2]))}:00`
  return localOffset(instant)
}

/**
 * The offset the date picker writes for a calendar day ("YYYY-MM-DD"): the one in force at noon
 * of that day in the zone, so that a day on the far side of a daylight-saving change gets its own
 * offset and not today's. Daylight-saving changes fall at night, away from noon.
 */
export function pickerDayOffset(zone: string | null | undefined, day: string): string {
  const [y, m, d] = day.split('-').map(Number)
  const noonUtc = Date.UTC(y, m - 1, d, 12)
  const minutesOf = (offset: string) => (offset.startsWith('-') ? -1 : 1) * (Number(offset.slice(1, 3)) * 60 + Number(offset.slice(4, 6)))
  // Noon there is noon UTC less the offset; the offset at noon UTC is near enough to find it.
  const guess = minutesOf(pickerZoneOffset(zone, new Date(noonUtc)))
  return pickerZoneOffset(zone, new Date(noonUtc - guess * 60_000))
}

/** The instant's day in the zone and the zone's offset then: "YYYY-MM-DD +hh:mm"; "invalid time" for an unknown zone. */
export function scheduleInZone(zone: string, instant: Date = new Date()): string {
  const parts = zoneParts(zone, instant)
  const offset = parts && offsetFromName(parts.offsetName)
  if (!parts || !offset) return 'invalid time'
  return `${parts.year}-${parts.month}-${parts.day} ${offset}`
}

/** The instant's clock time in the zone as a clock text (default: one minute from now); "invalid time" for an unknown zone. */
export function timeInZone(zone: string, instant: Date = new Date(Date.now() + 60_000)): string {
  const parts = zoneParts(zone, instant)
  if (!parts) return 'invalid time'
  return clockText(parts.hour, parts.minute)
}

/**
 * The start of a quick-start session in the zone: one minute after the server's now, its day and
 * its clock time taken from the same instant, so that a start at 23:59 names the next day's 12:00 AM.
 */
export function quickStartSchedule(zone: string, serverNow: number): { schedule: string; time: string } {
  const start = new Date(serverNow + 60_000)
  return { schedule: scheduleInZone(zone, start), time: timeInZone(zone, start) }
}

/** A server time given as a date-time text or as milliseconds since the epoch, in milliseconds; NaN when it is neither. */
export function serverTimeMs(value: unknown): number {
  if (typeof value === 'number') return value
  if (typeof value === 'string' && value.trim() !== '') {
    const asNumber = Number(value)
    return Number.isFinite(asNumber) ? asNumber : Date.parse(value)
  }
  return NaN
}

export const CLOCK_SKEW_MIN_SECONDS = 30

/** The warning shown when the server's clock is 30 s or more away from the computer's; undefined otherwise. */
export function clockSkewMessage(serverTime: unknown, now: number = Date.now()): string | undefined {
  const server = serverTimeMs(serverTime)
  if (!Number.isFinite(server)) return undefined
  const d = server - now
  const s = Math.abs(d) / 1000
  if (s < CLOCK_SKEW_MIN_SECONDS) return undefined
  const direction = d > 0 ? 'behind' : 'ahead'
  // Rounded before splitting, so 59.6 s reads "1m 0s" and never "60s" or "1m 60s".
  const total = Math.round(s)
  const m = Math.floor(total / 60)
  const amount = m > 0 ? `${m}m ${total % 60}s` : `${total}s`
  return `Your system clock is ${amount} ${direction} of server time. Session timing may be affected. Please sync your system clock.`
}

export const PRESET_CATEGORIES = ['social-media', 'gaming', 'communication', 'crypto', 'news', 'e-commerce']

export interface BlockerSettings {
  /** `blocker_presets`; absent means "preset". */
  mode?: string | null
  /** `websites`, the server's categorised addresses; absent counts as none. */
  websites?: { url: string; category: string }[] | null
  /** `blocklist`, the user's own addresses. */
  blocklist?: { urls?: string[] | null } | null
}

/**
 * Fills `website_blocker` of a request body from the given blocker settings; a body whose blocker
 * is off is given back unchanged. The body is changed in place and returned. (The session store's
 * `fillBlockerWebsites` reads the settings and fills a copy.)
 */
export function applyBlockerSettings<T extends { website_blocker_enabled?: boolean; website_blocker?: WebsiteBlocker }>(
  body: T,
  settings: BlockerSettings,
): T {
  if (!body.website_blocker_enabled) return body
  const mode = settings.mode ?? 'preset'
  if (mode === 'preset') {
    const websites = Array.isArray(settings.websites) ? settings.websites : []
    body.website_blocker = {
      mode,
      category: [...PRESET_CATEGORIES],
      urls: websites.filter((w) => PRESET_CATEGORIES.includes(w?.category)).map((w) => w.url),
    }
  } else {
    const urls = settings.blocklist?.urls
    body.website_blocker = { mode, category: ['custom'], urls: Array.isArray(urls) ? [...urls] : [] }
  }
  return body
}
