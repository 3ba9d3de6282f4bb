import { describe, expect, it } from 'vitest'
import { minutesSeconds, ringShare } from './countdown'

describe('mini countdown', () => {
  it.each([
    [5400, '90:00'], // no hours
    [59, '00:59'],
    [605.7, '10:05'],
    [0, '00:00'],
    [-3, '00:00'],
    [6001, '100:01'],
  ])('%s s reads %s', (s, text) => expect(minutesSeconds(s)).toBe(text))

  it.each([
    [1800, 3600, 0.5],
    [4000, 3600, 1],
    [-5, 3600, 0],
    [10, 0, 1], // no duration: full
  ])('%i of %i s fills %d', (left, duration, share) => expect(ringShare(left, duration)).toBe(share))
})
