// The session wizard's form controls, kept apart from their templates: the time picker's fields,
// the date picker's month grid, recurrence texts and the edit form's series rule.
import dayjs, { type Dayjs } from 'dayjs'
import customParseFormat from 'dayjs/plugin/customParseFormat'
import { defaultStart } from './sessionForm'
import type { Recurrence, SessionForm } from '@/types/session'

dayjs.extend(customParseFormat)

/** The apps a session mutes. */
export interface SnoozeApps {
  slack: boolean
  teams: boolean
}

export const REQUIRED = 'This field is required.'
export const HOUR_ERROR = 'Hour must between 1 and 12.'
export const MINUTE_ERROR = 'Minutes must between 00 and 59.'

/** The picker's fields; number inputs give numbers once edited. */
export interface TimeFields {
  hour: string | number
  minute: string | number
  half: 'AM' | 'PM'
}

/**
 * The time picker's fields from its value, or, when it is empty or unreadable, from now on the
 * zone's clock rounded up to 10 minutes.
 */
export function timeFields(value: string | null | undefined, now: number | Date = Date.now(), zone?: string): TimeFields {
  const m = /^\s*(\d{1,2}):(\d{2})\s*([AaPp][Mm])?\s*$/.exec(value ?? '')
  if (m) return { hour: String(Number(m[1])), minute: m[2], half: (m[3]?.toUpperCase() as 'AM' | 'PM') ?? 'AM' }
  const t = defaultStart(now, zone)
  const h = t.hour()
  return { hour: String(h % 12 === 0 ? 12 : h % 12), minute: String(t.minute()).padStart(2, '0'), half: h < 12 ? 'AM' : 'PM' }
}

const whole = (text: string, lo: number, hi: number) => /^\d+$/.test(text.trim()) && Number(text) >= lo && Number(text) <= hi

/** The first error of the fields, or nothing. */
export function timeError(f: TimeFields): string | undefined {
  if (!whole(String(f.hour), 1, 12)) return HOUR_ERROR
  if (!whole(String(f.minute), 0, 59)) return MINUTE_ERROR
  return undefined
}

/** The value Apply writes: hour, ":", two-digit minutes, a space and AM or PM. */
export const timeValue = (f: TimeFields) => `${Number(f.hour)}:${String(Number(f.minute)).padStart(2, '0')} ${f.half}`

/**
 * The day a date picker's value names: strictly by the output format when there is one; else
 * (or when that fails) "YYYY-MM-DD" optionally followed by spaces and an offset. Null for anything else.
 */
export function readDay(value: string | null | undefined, outputFormat?: string): Dayjs | null {
  if (!value) return null
  if (outputFormat) {
    const d = dayjs(value, outputFormat, true)
    if (d.isValid()) return d
  }
  const m = /^(\d{4}-\d{2}-\d{2})(?:\s+[+-]\d{2}:?\d{2})?\s*$/.exec(value)
  if (!m) return null
  const d = dayjs(m[1], 'YYYY-MM-DD', true)
  return d.isValid() ? d : null
}

export interface DayCell {
  date: Dayjs
  label: number
  /** A day of the previous or next month, shown greyed. */
  outside: boolean
  disabled: boolean
  today: boolean
}

/** The month grid: weeks from Sunday, led and trailed by the neighbouring months' days. */
export function monthGrid(month: Dayjs, today: Dayjs, earliest?: Dayjs | null, latest?: Dayjs | null): DayCell[] {
  const first = month.startOf('month')
  const start = first.subtract(first.day(), 'day')
  const last = month.endOf('month').startOf('day')
  const end = last.add(6 - last.day(), 'day')
  const cells: DayCell[] = []
  for (let d = start; !d.isAfter(end, 'day'); d = d.add(1, 'day')) {
    const outside = d.month() !== month.month()
    const disabled =
      outside || d.isBefore(today, 'day') || (!!earliest && d.isBefore(earliest, 'day')) || (!!latest && d.isAfter(latest, 'day'))
    cells.push({ date: d, label: d.date(), outside, disabled, today: d.isSame(today, 'day') })
  }
  return cells
}

/** Whether the popover opens above the field: less than 320 px below it and more room above. */
export const opensAbove = (spaceBelow: number, spaceAbove: number) => spaceBelow < 320 && spaceAbove > spaceBelow

/** "st", "nd", "rd" or "th" for a day of the month. */
export function ordinalSuffix(day: number): string {
  if (day % 100 >= 11 && day % 100 <= 13) return 'th'
  return { 1: 'st', 2: 'nd', 3: 'rd' }[day % 10] ?? 'th'
}

/** The day of the month of a "YYYY-MM-DD" text, read as a calendar date whatever the time zone. */
export function dayOfMonth(text: string | null | undefined): number | null {
  const m = /^\d{4}-\d{2}-(\d{2})/.exec(text ?? '')
  return m ? Number(m[1]) : null
}

export const WEEK_CODES = ['SU', 'M', 'T', 'W', 'TH', 'F', 'SA'] as const
export const WEEK_CHIPS = ['S', 'M', 'T', 'W', 'T', 'F', 'S']
const SHORT_NAMES: Record<string, string> = { SU: 'Sun', M: 'Mon', T: 'Tue', W: 'Wed', TH: 'Thur', F: 'Fri', SA: 'Sat' }

/** A click on a weekday chip: the code goes to the end of the list, or leaves it. */
export function toggleDay(days: string[], code: string): string[] {
  return days.includes(code) ? days.filter((d) => d !== code) : [...days, code]
}

/** The chosen days' short names in week order, or "not set". */
export function daysText(days: string[]): string {
  const names = WEEK_CODES.filter((c) => days.includes(c)).map((c) => SHORT_NAMES[c])
  return names.length ? names.join(', ') : 'not set'
}

const endText = (end: string) => dayjs(end).format('MMM DD, YYYY')

/** The summary under a daily or weekly rule with an end; empty otherwise. */
export function recurrenceSummary(form: Pick<SessionForm, 'occurrence' | 'time' | 'recurring_ends' | 'recurring_days'>): string {
  if (!form.recurring_ends) return ''
  if (form.occurrence === 'daily') return `Every ${form.time} until ${endText(form.recurring_ends)}`
  if (form.occurrence === 'weekly') return `Every ${daysText(form.recurring_days)} at ${form.time} until ${endText(form.recurring_ends)}`
  return ''
}

export const WEEKDAY_NAMES = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday']

/**
 * The "Recurrence" of a session's details: its own rule in the words of the recurrence form
 * ("Weekly, Mon, Wed until Mar 15, 2030", "Monthly, 31st of every month"), or "None" for a
 * session that does not recur.
 */
export function recurrenceText(session: { is_recurring?: boolean | number; recurrence?: Recurrence | null }): string {
  const r = session.recurrence
  if (!r || Number(session.is_recurring) === 0) return 'None'
  const until = r.end ? ` until ${endText(r.end)}` : ''
  if (r.frequently === 'weekly') return `Weekly${r.recurring_days?.length ? `, ${daysText(r.recurring_days)}` : ''}${until}`
  if (r.frequently === 'monthly') {
    if (r.recurring_month_option === 'per_weekday') {
      const pos = Number(r.recurring_month_week_pos) || 1
      return `Monthly, ${pos}${ordinalSuffix(pos)} ${WEEKDAY_NAMES[Number(r.recurring_month_week_day) || 0] ?? ''} every month`
    }
    const day = dayOfMonth(r.start)
    return day ? `Monthly, ${day}${ordinalSuffix(day)} of every month` : 'Monthly'
  }
  return `Daily${until}`
}

/** Whether an edit changes the series: recurrence switched, or a recurring session's end or occurrence changed. */
export function changesSeries(
  form: Pick<SessionForm, 'is_recurring' | 'recurring_ends' | 'occurrence'>,
  loaded: { is_recurring?: boolean | number; recurrence?: Recurrence | null },
): boolean {
  if (!!Number(form.is_recurring) !== !!Number(loaded.is_recurring ?? 0)) return true
  const r = loaded.recurrence
  if (!r) return false
  return (form.recurring_ends ?? null) !== (r.end ?? null) || form.occurrence !== r.frequently
}
