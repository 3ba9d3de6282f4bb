import { describe, expect, it } from 'vitest'
import { ringShare } from './countdown'

describe('mini countdown', () => {
  it.each([
    [1800, 3600, 0.5],
    [4000, 3600, 1],
    [-5, 3600, 0],
    [10, 0, 1], // no duration: full
  ])('%i of %i s fills %d', (left, duration, share) => expect(ringShare(left, duration)).toBe(share))
})
