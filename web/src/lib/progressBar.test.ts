import { describe, expect, it } from 'vitest'
import { sessionProgress } from './progressBar'
import { clockTimeToUnix, secondsBetweenClockTimes } from './clock'

describe('session progress', () => {
  it.each([
    ['half way through an hour', '9:00 AM', '10:00 AM', 1800, [1, 0.5, 0], 0.5, 'blue'],
    ['the first 300 s', '9:00 AM', '10:00 AM', 150, [0.5, 0, 0], 0.1, 'orange'],
    ['exactly 300 s in', '9:00 AM', '10:00 AM', 300, [1, 0, 0], 0.2, 'orange'],
    ['the last 300 s', '9:00 AM', '10:00 AM', 3450, [1, 1, 0.5], 0.9, 'green'],
    ['past the end', '9:00 AM', '10:00 AM', 4000, [1, 1, 1], 1, 'green'],
    ['across midnight', '11:30 PM', '12:30 AM', 1800, [1, 0.5, 0], 0.5, 'blue'],
    ['24-hour texts across midnight', '23:30', '00:30', 3600, [1, 1, 1], 1, 'green'],
  ])('%s', (_name, start, end, lapsed, parts, marker, colour) => {
    const p = sessionProgress(start, end, lapsed)
    p.parts.forEach((v, i) => expect(v).toBeCloseTo(parts[i]))
    expect(p.marker).toBeCloseTo(marker)
    expect(p.colour).toBe(colour)
    expect(p.parts.every(Number.isFinite)).toBe(true)
  })
})

describe('clock times', () => {
  it.each([
    ['9:00 AM', '10:00 AM', 3600],
    ['11:30 PM', '12:30 AM', 3600],
    ['10:00', '10:00', 86_400],
    ['9:00:30', '9:01', 30],
    ['12:00 AM', '12:00 PM', 43_200],
    ['13:00 PM', '1:00 PM', null],
    ['noon', '1:00 PM', null],
  ])('from %s to %s is %s s', (a, b, want) => expect(secondsBetweenClockTimes(a, b)).toBe(want))

  it('a clock time today as Unix seconds', () => {
    const now = new Date(2025, 5, 2, 15, 0)
    const midnight = new Date(2025, 5, 2).getTime() / 1000
    expect(clockTimeToUnix('12:15 AM', now)).toBe(midnight + 15 * 60)
    expect(clockTimeToUnix('12:15 PM', now)).toBe(midnight + 12 * 3600 + 15 * 60)
  })
})
