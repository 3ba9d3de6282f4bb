import { describe, expect, it } from 'vitest'
import dayjs from 'dayjs'
import {
  HOUR_ERROR,
  MINUTE_ERROR,
  changesSeries,
  daysText,
  dayOfMonth,
  monthGrid,
  ordinalSuffix,
  readDay,
  recurrenceSummary,
  recurrenceText,
  timeError,
  timeFields,
  timeValue,
  toggleDay,
} from './wizard'

describe('time picker', () => {
  it.each([
    ['7:05 PM', { hour: '7', minute: '05', half: 'PM' }],
    ['12:00 am', { hour: '12', minute: '00', half: 'AM' }],
    ['09:30', { hour: '9', minute: '30', half: 'AM' }],
  ])('reads %s', (value, fields) => expect(timeFields(value)).toEqual(fields))

  it('an empty value gives now rounded up to ten minutes on the 12-hour clock', () => {
    expect(timeFields('', new Date(2025, 5, 2, 23, 55))).toEqual({ hour: '12', minute: '00', half: 'AM' })
    expect(timeFields(null, new Date(2025, 5, 2, 13, 1))).toEqual({ hour: '1', minute: '10', half: 'PM' })
  })

  it.each([
    [{ hour: '13', minute: '00', half: 'AM' }, HOUR_ERROR],
    [{ hour: '0', minute: '00', half: 'AM' }, HOUR_ERROR],
    [{ hour: '7.5', minute: '00', half: 'AM' }, HOUR_ERROR],
    [{ hour: '', minute: '00', half: 'AM' }, HOUR_ERROR],
    [{ hour: '7', minute: '60', half: 'AM' }, MINUTE_ERROR],
    [{ hour: '7', minute: '-1', half: 'AM' }, MINUTE_ERROR],
    [{ hour: '7', minute: '5', half: 'PM' }, undefined],
  ] as const)('%j: %s', (fields, error) => expect(timeError({ ...fields })).toBe(error))

  it('writes the hour, two-digit minutes and the half of the day', () => {
    expect(timeValue({ hour: '7', minute: '5', half: 'PM' })).toBe('7:05 PM')
    expect(timeValue({ hour: 12, minute: 0, half: 'AM' })).toBe('12:00 AM')
  })
})

describe('date picker', () => {
  it.each([
    ['2025-06-02 +05:30', undefined, '2025-06-02'],
    ['2025-06-02', 'YYYY-MM-DD', '2025-06-02'],
    ['2025-06-02  -04:00', 'YYYY-MM-DD', '2025-06-02'],
    ['Jun 02, 2025', undefined, null],
    ['2025-13-40', undefined, null],
    ['', undefined, null],
  ])('%s (format %s) names %s', (value, format, want) => {
    const d = readDay(value, format)
    expect(d ? d.format('YYYY-MM-DD') : null).toBe(want)
  })

  it('lays out whole weeks, greys the neighbouring months and disables days before today or the range', () => {
    const cells = monthGrid(dayjs('2025-06-01'), dayjs('2025-06-10'), dayjs('2025-06-05'), dayjs('2025-06-20'))
    expect(cells.length % 7).toBe(0)
    expect(cells[0].date.format('YYYY-MM-DD')).toBe('2025-06-01') // June 2025 starts on a Sunday
    expect(cells.at(-1)!.date.format('YYYY-MM-DD')).toBe('2025-07-05')
    const state = (day: string) => cells.find((c) => c.date.format('YYYY-MM-DD') === day)!
    expect(state('2025-06-09').disabled).toBe(true) // before today, though after the earliest day
    expect(state('2025-06-10')).toMatchObject({ disabled: false, today: true })
    expect(state('2025-06-21').disabled).toBe(true)
    expect(state('2025-07-01')).toMatchObject({ outside: true, disabled: true })
  })
})

describe('recurrence', () => {
  it.each([
    [1, 'st'], [2, 'nd'], [3, 'rd'], [4, 'th'], [11, 'th'], [12, 'th'], [13, 'th'], [21, 'st'], [22, 'nd'], [23, 'rd'], [31, 'st'],
  ])('day %i takes "%s"', (day, suffix) => expect(ordinalSuffix(day)).toBe(suffix))

  it('reads the day of the month as a calendar date', () => {
    expect(dayOfMonth('2025-06-01')).toBe(1)
    expect(dayOfMonth('2025-01-31')).toBe(31)
    expect(dayOfMonth(null)).toBeNull()
  })

  it('weekday chips add in click order and remove on a second click', () => {
    expect(toggleDay(toggleDay([], 'M'), 'W')).toEqual(['M', 'W'])
    expect(toggleDay(['M', 'W'], 'M')).toEqual(['W'])
  })

  it.each([
    [['W', 'M'], 'Mon, Wed'],
    [['TH', 'SU'], 'Sun, Thur'],
    [[], 'not set'],
  ])('days %j read "%s"', (days, text) => expect(daysText(days)).toBe(text))

  it.each([
    [{ occurrence: 'daily', time: '9:00 AM', recurring_ends: '2025-06-30', recurring_days: [] }, 'Every 9:00 AM until Jun 30, 2025'],
    [{ occurrence: 'weekly', time: '9:00 AM', recurring_ends: '2025-06-30', recurring_days: ['F', 'M'] }, 'Every Mon, Fri at 9:00 AM until Jun 30, 2025'],
    [{ occurrence: 'weekly', time: '9:00 AM', recurring_ends: null, recurring_days: ['M'] }, ''],
    [{ occurrence: 'monthly', time: '9:00 AM', recurring_ends: '2025-06-30', recurring_days: [] }, ''],
  ] as const)('summary of %j', (form, text) => expect(recurrenceSummary({ ...form, recurring_days: [...form.recurring_days] })).toBe(text))

  const loaded = { is_recurring: 1, recurrence: { frequently: 'weekly' as const, end: '2025-06-30' } }
  it.each([
    ['only the name changed', { is_recurring: 1, recurring_ends: '2025-06-30', occurrence: 'weekly' }, false],
    ['the end changed', { is_recurring: 1, recurring_ends: '2025-07-31', occurrence: 'weekly' }, true],
    ['the occurrence changed', { is_recurring: 1, recurring_ends: '2025-06-30', occurrence: 'daily' }, true],
    ['recurrence switched off', { is_recurring: false, recurring_ends: '2025-06-30', occurrence: 'weekly' }, true],
  ] as const)('%s', (_name, form, series) => expect(changesSeries(form, loaded)).toBe(series))

  it.each([
    [{ is_recurring: 0, recurrence: null }, 'None'],
    [{ is_recurring: 0, recurrence: { frequently: 'daily' } }, 'None'],
    [{ is_recurring: 1, recurrence: { frequently: 'daily', end: null } }, 'Daily'],
    [{ is_recurring: 1, recurrence: { frequently: 'daily', end: '2030-03-15' } }, 'Daily until Mar 15, 2030'],
    [{ is_recurring: 1, recurrence: { frequently: 'weekly', recurring_days: ['W', 'M'] } }, 'Weekly, Mon, Wed'],
    [{ is_recurring: 1, recurrence: { frequently: 'weekly', recurring_days: [] } }, 'Weekly'],
    [{ is_recurring: 1, recurrence: { frequently: 'monthly', recurring_month_option: 'exact', start: '2030-01-31' } }, 'Monthly, 31st of every month'],
    [{ is_recurring: 1, recurrence: { frequently: 'monthly', recurring_month_option: 'per_weekday', recurring_month_week_pos: 2, recurring_month_week_day: 2 } }, 'Monthly, 2nd Tuesday every month'],
  ] as const)('the details of %j read "%s"', (session, text) =>
    expect(recurrenceText(JSON.parse(JSON.stringify(session)))).toBe(text))

  it('a session without recurrence changes its series only when recurrence is switched on', () => {
    expect(changesSeries({ is_recurring: 0, recurring_ends: '2025-01-01', occurrence: 'monthly' }, { is_recurring: 0 })).toBe(false)
    expect(changesSeries({ is_recurring: 1, recurring_ends: null, occurrence: 'daily' }, { is_recurring: 0 })).toBe(true)
  })
})
