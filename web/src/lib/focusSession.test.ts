import { describe, expect, it } from 'vitest'
import { breathingClock, lungsLook, phaseLabel, presenceDuration, sessionEndTime, shortTaskText } from './focusSession'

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
