import { describe, expect, it } from 'vitest'
import { breathingClock, lungsLook, phaseLabel, presenceDuration, remainingSeconds, sessionEndTime, shortTaskText } from './focusSession'
import { currentSlotIndex } from './presence'

describe('session times', () => {
  it('takes the session end of a scheduled session and the participation end of a drop-in', () => {
    expect(sessionEndTime({ type: 'standard', time_end: '11:00 AM' }, { id: 1, time_end: '10:30 AM' })).toBe('11:00 AM')
    expect(sessionEndTime({ type: 'drop-in', time_end: '11:00 AM' }, { id: 1, time_end: '10:30 AM' })).toBe('10:30 AM')
  })

  it.each([
    ['9:00 AM', '10:00 AM', 3600],
    ['11:30 PM', '12:30 AM', 3600], // across midnight
    ['9:00 AM', '9:00 AM', 86_400],
    [undefined, '10:00 AM', 0], // no start: no slots
    ['9:00 AM', '', 0],
  ])('joined %s, ends %s: %i s of presence', (joined, end, seconds) => {
    expect(presenceDuration({ type: 'drop-in' }, { id: 1, joined_at: joined, time_end: end })).toBe(seconds)
  })
})

describe('the slot index before the first tick', () => {
  // Joined at 10:00 for an hour; the page loaded one minute in, with 3540 s left, and the plan
  // and breathing phases run no countdown.
  const duration = 3600
  const participation = { id: 1, session_ends: '2025-06-02T11:00:00.000Z', time_left: 3540 }
  const at = (clock: string) => Date.parse(`2025-06-02T${clock}Z`)

  it.each([
    ['the page loads (plan)', 12, '10:01:00', 0],
    ['the plan, 30 s on', 18, '10:01:30', 0],
    ['the breathing exercise, 3 min 20 s on', 52, '10:04:20', 0],
    ['the breathing exercise with the computer 40 s behind the server', 52, '10:03:40', 40_000],
    ['a computer 2 min ahead of the server', 52, '10:06:20', -120_000],
    ['past the end', 719, '11:00:05', 0],
  ])('%s: slot %i', (_when, slot, clock, offset) => {
    expect(currentSlotIndex(duration, remainingSeconds(undefined, participation, at(clock), offset))).toBe(slot)
  })

  it('follows the countdown once it ticks', () => {
    expect(remainingSeconds(1200, participation, at('10:04:20'), 0)).toBe(1200)
    expect(remainingSeconds(0, participation, at('10:04:20'), 0)).toBe(0)
  })

  it.each([
    ['no end', { id: 1, time_left: 3540 }, 3540],
    ['an end that is no date', { id: 1, session_ends: 'soon', time_left: 3540 }, 3540],
    ['neither end nor time left', { id: 1 }, 0],
    ['no participation', null, 0],
  ])('with %s it keeps the time left as loaded', (_name, p, left) => {
    expect(remainingSeconds(undefined, p, at('10:04:20'), 0)).toBe(left)
  })
})

describe('breathing', () => {
  it.each([
    [0, '0:40 / 0:40'],
    [500, '0:40 / 0:40'],
    [1000, '0:39 / 0:40'],
    [39_001, '0:1 / 0:40'],
    [40_000, '0:0 / 0:40'],
  ])('after %i ms the ring reads %s', (ms, text) => {
    expect(breathingClock(ms)).toBe(text)
  })

  it.each([
    ['Take a deep breath', 'inhale'],
    ['Hold it for 4', 'hold'],
    ['Now exhale gently', 'exhale'],
    ['Breathing exercise completed. Great Job!', 'neutral'],
  ])('%s shows the %s lungs', (text, look) => {
    expect(lungsLook(text)).toBe(look)
  })
})

describe('texts', () => {
  it('shows a 40-character task whole and cuts a 41-character one', () => {
    expect(shortTaskText('x'.repeat(40))).toEqual({ text: 'x'.repeat(40), cut: false })
    expect(shortTaskText('x'.repeat(41))).toEqual({ text: `${'x'.repeat(40)}…`, cut: true })
  })

  it('names a phase', () => {
    expect(phaseLabel('attack')).toBe('In Attack Phase')
    expect(phaseLabel('plan')).toBe('In Plan Phase')
  })
})
