import { describe, expect, it } from 'vitest'
import {
  clockSkewMessage,
  defaultSessionDay,
  defaultSessionTime,
  applyBlockerSettings,
  pickerDayOffset,
  pickerZoneOffset,
  quickStartSchedule,
  scheduleInZone,
  timeInZone,
  zoneOffset,
  PRESET_CATEGORIES,
} from './sessionForm'
import type { WebsiteBlocker } from '@/types/session'

const local = (h: number, m: number, s = 0) => new Date(2025, 5, 2, h, m, s)

describe('default start time', () => {
  it.each([
    [10, 41, '10:50 AM', '2025-06-02'],
    [10, 50, '10:50 AM', '2025-06-02'],
    [10, 55, '11:00 AM', '2025-06-02'],
    [11, 51, '12:00 PM', '2025-06-02'],
    [0, 0, '12:00 AM', '2025-06-02'],
    [12, 5, '12:10 PM', '2025-06-02'],
    [23, 55, '12:00 AM', '2025-06-03'],
    [23, 50, '11:50 PM', '2025-06-02'],
  ])('at %i:%i gives %s on %s', (h, m, time, day) => {
    expect(defaultSessionTime(local(h, m))).toBe(time)
    expect(defaultSessionDay(local(h, m))).toBe(day)
  })
})

describe('schedule and clock time in a zone', () => {
  it.each([
    ['Asia/Kolkata', '2025-06-02T20:00:00Z', '2025-06-03 +05:30', '1:30 AM'],
    ['UTC', '2025-06-02T09:05:00Z', '2025-06-02 +00:00', '9:05 AM'],
    ['America/St_Johns', '2025-01-10T12:00:00Z', '2025-01-10 -03:30', '8:30 AM'],
    // New York on both change days: the offset follows the instant.
    ['America/New_York', '2025-03-09T06:59:00Z', '2025-03-09 -05:00', '1:59 AM'],
    ['America/New_York', '2025-03-09T07:00:00Z', '2025-03-09 -04:00', '3:00 AM'],
    ['America/New_York', '2025-11-02T05:59:00Z', '2025-11-02 -04:00', '1:59 AM'],
    ['America/New_York', '2025-11-02T06:00:00Z', '2025-11-02 -05:00', '1:00 AM'],
    ['Mars/Olympus_Mons', '2025-06-02T09:00:00Z', 'invalid time', 'invalid time'],
  ])('%s at %s', (zone, at, schedule, time) => {
    expect(scheduleInZone(zone, new Date(at))).toBe(schedule)
    expect(timeInZone(zone, new Date(at))).toBe(time)
  })

  it('quick start takes the day and the time from the same instant, across midnight', () => {
    const serverNow = Date.parse('2025-06-02T23:59:30Z')
    expect(quickStartSchedule('UTC', serverNow)).toEqual({ schedule: '2025-06-03 +00:00', time: '12:00 AM' })
    expect(quickStartSchedule('UTC', Date.parse('2025-06-02T10:00:00Z'))).toEqual({ schedule: '2025-06-02 +00:00', time: '10:01 AM' })
  })
})

describe('time-zone offset', () => {
  const at = new Date('2025-06-02T12:00:00Z')
  it.each([
    ['Asia/Kolkata', '+05:30', '+05:30'],
    ['UTC', '+00:00', '+00:00'],
    ['Europe/Berlin', '+02:00', '+02:00'],
    ['Asia/Kathmandu', '+05:45', '+05:45'],
    ['Etc/GMT+5', '-05:00', '-05:00'],
  ])('%s gives %s (date picker %s)', (zone, offset, picker) => {
    expect(zoneOffset(zone, at)).toBe(offset)
    expect(pickerZoneOffset(zone, at)).toBe(picker)
  })

  it('without a usable zone the edit form appends nothing and the date picker uses the computer offset', () => {
    const own = -at.getTimezoneOffset()
    const sign = own < 0 ? '-' : '+'
    const text = `${sign}${String(Math.floor(Math.abs(own) / 60)).padStart(2, '0')}:${String(Math.abs(own) % 60).padStart(2, '0')}`
    for (const zone of [undefined, null, '', 'Nowhere/Land']) {
      expect(zoneOffset(zone, at)).toBeNull()
      expect(pickerZoneOffset(zone, at)).toBe(text)
    }
  })
})

describe('date picker offset of a day', () => {
  it.each([
    ['America/New_York', '2027-01-15', '-05:00'],
    ['America/New_York', '2027-04-15', '-04:00'],
    // The change falls at 2:00 in the night: the day's noon is in summer time already.
    ['America/New_York', '2027-03-14', '-04:00'],
    ['Europe/Berlin', '2027-10-31', '+01:00'],
    ['Australia/Sydney', '2027-01-15', '+11:00'],
    ['Australia/Sydney', '2027-07-15', '+10:00'],
    ['Pacific/Kiritimati', '2027-07-15', '+14:00'],
    ['Pacific/Pago_Pago', '2027-07-15', '-11:00'],
    ['Asia/Kolkata', '2027-07-15', '+05:30'],
    ['Etc/GMT+5', '2027-07-15', '-05:00'],
    // Days in the month before a change, whose offset a month later is another.
    ['America/New_York', '2027-02-15', '-05:00'],
    ['America/New_York', '2027-03-13', '-05:00'],
    ['America/New_York', '2027-10-15', '-04:00'],
    ['America/New_York', '2027-11-06', '-04:00'],
    ['America/New_York', '2027-11-07', '-05:00'],
    ['Europe/London', '2027-03-15', '+00:00'],
    ['Europe/London', '2027-10-15', '+01:00'],
    ['Australia/Sydney', '2027-03-15', '+11:00'],
    ['Australia/Sydney', '2027-09-15', '+10:00'],
  ])('%s on %s is %s', (zone, day, offset) => expect(pickerDayOffset(zone, day)).toBe(offset))
})

describe('clock-skew text', () => {
  const now = Date.parse('2025-06-02T10:00:00Z')
  const text = (amount: string, direction: string) =>
    `Your system clock is ${amount} ${direction} of server time. Session timing may be affected. Please sync your system clock.`
  it.each([
    ['29 s ahead of the computer', now + 29_000, undefined],
    ['95 s ahead', now + 95_000, text('1m 35s', 'behind')],
    ['30 s behind', now - 30_000, text('30s', 'ahead')],
    ['42.4 s behind', now - 42_400, text('42s', 'ahead')],
    ['59.6 s ahead rounds up to a whole minute', now + 59_600, text('1m 0s', 'behind')],
    ['119.7 s ahead never reads 1m 60s', now + 119_700, text('2m 0s', 'behind')],
    ['2 minutes ahead as a date-time text', new Date(now + 120_000).toISOString(), text('2m 0s', 'behind')],
    ['a text that is no time', 'yesterday-ish', undefined],
    ['nothing', undefined, undefined],
  ])('%s', (_name, server, want) => {
    expect(clockSkewMessage(server, now)).toBe(want)
  })
})

describe('website-blocker request data', () => {
  const body = (enabled: boolean) => ({
    website_blocker_enabled: enabled,
    website_blocker: { mode: 'preset', category: [], urls: [] } as WebsiteBlocker,
  })
  const websites = [
    { url: 'facebook.com', category: 'social-media' },
    { url: 'cnn.com', category: 'news' },
    { url: 'example.com', category: 'other' },
    { url: 'binance.com', category: 'crypto' },
  ]

  it.each([
    ['blocker off: unchanged', body(false), { mode: 'custom', blocklist: { urls: ['a.com'] } }, { mode: 'preset', category: [], urls: [] }],
    ['preset mode: the preset categories, in the list order', body(true), { mode: 'preset', websites }, { mode: 'preset', category: PRESET_CATEGORIES, urls: ['facebook.com', 'cnn.com', 'binance.com'] }],
    ['no mode stored counts as preset', body(true), { websites }, { mode: 'preset', category: PRESET_CATEGORIES, urls: ['facebook.com', 'cnn.com', 'binance.com'] }],
    ['preset mode without a stored website list blocks none', body(true), { mode: 'preset' }, { mode: 'preset', category: PRESET_CATEGORIES, urls: [] }],
    ['custom mode: the blocklist with its paths', body(true), { mode: 'custom', blocklist: { urls: ['news.example.com/sports'] } }, { mode: 'custom', category: ['custom'], urls: ['news.example.com/sports'] }],
    ['custom mode without a blocklist', body(true), { mode: 'custom' }, { mode: 'custom', category: ['custom'], urls: [] }],
  ])('%s', (_name, b, settings, want) => {
    expect(applyBlockerSettings(b, settings).website_blocker).toEqual(want)
  })
})
