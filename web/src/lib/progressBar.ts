// The progress of a running standard session: three parts for the first 300 s, the middle and
// the last 300 s, and a marker.
import { secondsBetweenClockTimes } from './clock'

export const EDGE_SECONDS = 300

export interface Progress {
  /** How full each of the three parts is, 0 to 1. */
  parts: [number, number, number]
  /** Where the marker stands, 0 to 1 of the bar. */
  marker: number
  colour: 'orange' | 'blue' | 'green'
}

const clamp = (v: number) => Math.min(1, Math.max(0, v))

/** The progress after `lapsed` seconds of a session from `timeStart` to `timeEnd`; a session across midnight ends the next day. */
export function sessionProgress(timeStart: string, timeEnd: string, lapsed: number): Progress {
  const T = secondsBetweenClockTimes(timeStart, timeEnd) ?? 0
  const L = Number.isFinite(lapsed) ? Math.max(0, lapsed) : 0
  const one = clamp(L / EDGE_SECONDS)
  let two: number
  if (L <= EDGE_SECONDS) two = 0
  else if (L >= T - EDGE_SECONDS) two = 1
  else two = clamp((L - EDGE_SECONDS) / (T - 2 * EDGE_SECONDS))
  const three = L <= T - EDGE_SECONDS ? 0 : clamp((L - (T - EDGE_SECONDS)) / EDGE_SECONDS)
  const colour = L <= EDGE_SECONDS ? 'orange' : L <= T - EDGE_SECONDS ? 'blue' : 'green'
  return { parts: [one, two, three], marker: Math.min(1, 0.2 * one + 0.6 * two + 0.2 * three), colour }
}
