import { describe, expect, it } from 'vitest'
import { formatDuration, type DurationStyle } from './duration'

describe('durations', () => {
  it.each<[unknown, DurationStyle, string]>([
    // the session countdown: hours always, two digits each
    [3725, 'hh:mm:ss', '01:02:05'],
    [300, 'hh:mm:ss', '00:05:00'],
    [1, 'hh:mm:ss', '00:00:01'],
    [0, 'hh:mm:ss', '00:00:00'],
    [-4, 'hh:mm:ss', '00:00:00'],
    [360_000, 'hh:mm:ss', '100:00:00'],
    [Infinity, 'hh:mm:ss', '00:00:00'],
    // the mini window's ring: no hours
    [5400, 'mm:ss', '90:00'],
    [59, 'mm:ss', '00:59'],
    [605.7, 'mm:ss', '10:05'],
    [0, 'mm:ss', '00:00'],
    [-3, 'mm:ss', '00:00'],
    [6001, 'mm:ss', '100:01'],
  ])('%s s as %s reads %s', (seconds, style, text) => expect(formatDuration(seconds, style)).toBe(text))

  // the music players: minutes as they are, and hours from one hour on in the mini window
  it.each([
    [0, '0:00', '0:00'],
    [5.9, '0:05', '0:05'],
    [65, '1:05', '1:05'],
    [3599, '59:59', '59:59'],
    [3600, '60:00', '1:00:00'],
    [3725, '62:05', '1:02:05'],
    [-1, '0:00', '0:00'],
    [NaN, '0:00', '0:00'],
    [Infinity, '0:00', '0:00'],
    [undefined, '0:00', '0:00'],
  ])('%s s reads %s (and %s with hours)', (s, short, long) => {
    expect(formatDuration(s, 'm:ss')).toBe(short)
    expect(formatDuration(s, 'h:mm:ss')).toBe(long)
  })
})
