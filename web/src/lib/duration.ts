// A length of time in seconds as the program's clocks write it: the session countdown, the mini
// window's ring and the music players.

/**
 * "hh:mm:ss": hours always, each part two digits at least ("01:02:05", "100:00:00");
 * "mm:ss": no hours, minutes two digits at least and past 59 ("62:05");
 * "m:ss": no hours, minutes as they are ("62:05", "1:05");
 * "h:mm:ss": "m:ss" below one hour, hours as they are from one hour on ("59:59", "1:02:05").
 */
export type DurationStyle = 'hh:mm:ss' | 'mm:ss' | 'm:ss' | 'h:mm:ss'

const two = (n: number) => String(n).padStart(2, '0')

/** Whole seconds in the given style; a value that is missing, negative or not finite reads as none. */
export function formatDuration(seconds: unknown, style: DurationStyle): string {
  const s = typeof seconds === 'number' && Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0
  const lead = style === 'hh:mm:ss' || style === 'mm:ss' ? two : String
  const hours = style === 'hh:mm:ss' || (style === 'h:mm:ss' && s >= 3600)
  if (!hours) return `${lead(Math.floor(s / 60))}:${two(s % 60)}`
  return `${lead(Math.floor(s / 3600))}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`
}
