// Clock texts ("9:05 AM", "14:05", "9:05:30 pm") as times of day.

/** Seconds after midnight of a clock text; null when it is not one. 12 AM is hour 0, 12 PM stays 12. */
export function secondsOfDay(text: string | null | undefined): number | null {
  const m = /^\s*(\d{1,2}):(\d{2})(?::(\d{2}))?\s*([AaPp][Mm])?\s*$/.exec(text ?? '')
  if (!m) return null
  let hour = Number(m[1])
  const minute = Number(m[2])
  const second = Number(m[3] ?? 0)
  const half = m[4]?.toUpperCase()
  if (half) {
    if (hour < 1 || hour > 12) return null
    hour = (hour % 12) + (half === 'PM' ? 12 : 0)
  }
  if (hour > 23 || minute > 59 || second > 59) return null
  return hour * 3600 + minute * 60 + second
}

/** That clock time today in local time, as Unix seconds; null when the text is no clock time. */
export function clockTimeToUnix(text: string, now: Date = new Date()): number | null {
  const s = secondsOfDay(text)
  if (s === null) return null
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate())
  return Math.floor(midnight.getTime() / 1000) + s
}

/** The seconds from start to end; an end that is not after the start is taken on the next day. */
export function secondsBetweenClockTimes(start: string, end: string): number | null {
  const a = secondsOfDay(start)
  const b = secondsOfDay(end)
  if (a === null || b === null) return null
  return b > a ? b - a : b + 86_400 - a
}
