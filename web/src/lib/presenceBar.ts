// How a presence record is drawn: 100 columns, each the mean of its slots, coloured by level.
import type { PresenceRecord } from '@/types/presence'

export const COLUMN_COUNT = 100

export type PresenceLevel = 'High' | 'Medium' | 'Low' | 'No Record'

export const LEVEL_COLOURS: Record<PresenceLevel, string> = {
  High: '#4b12f3',
  Medium: '#f69e06',
  Low: '#f05050',
  'No Record': '#d1d5db',
}

export function presenceLevel(value: number | null): PresenceLevel {
  if (value === null || !Number.isFinite(value)) return 'No Record'
  if (value >= 65) return 'High'
  if (value >= 20) return 'Medium'
  return 'Low'
}

/**
 * The value of each of the 100 columns, or null for an empty one. Column n covers the slots from
 * n·L/100 to (n+1)·L/100 (rounded down, end excluded). Unless the record is complete (a history),
 * columns that start after the slot reached (`index`) are empty even when they hold values.
 */
export function presenceColumns(data: PresenceRecord, index: number, complete: boolean): (number | null)[] {
  const L = data.length
  const columns: (number | null)[] = []
  for (let n = 0; n < COLUMN_COUNT; n++) {
    const from = Math.floor((n * L) / COLUMN_COUNT)
    const to = Math.floor(((n + 1) * L) / COLUMN_COUNT)
    if (!complete && from > index) {
      columns.push(null)
      continue
    }
    const values = data.slice(from, to).filter((v): v is number => typeof v === 'number' && Number.isFinite(v))
    columns.push(values.length ? values.reduce((a, b) => a + b, 0) / values.length : null)
  }
  return columns
}

/** A clock time ("14:05" or "2:05 pm") in 12-hour form ("2:05 PM"); other text unchanged. */
export function twelveHour(text: string): string {
  const m = /^\s*(\d{1,2}):(\d{2})(?::\d{2})?\s*([AaPp][Mm])?\s*$/.exec(text ?? '')
  if (!m) return text
  const hour = Number(m[1])
  if (m[3]) return `${hour}:${m[2]} ${m[3].toUpperCase()}`
  const h = hour % 12 === 0 ? 12 : hour % 12
  return `${h}:${m[2]} ${hour < 12 ? 'AM' : 'PM'}`
}

/** The column under a pointer at `x` pixels from the bar's left edge. */
export function columnAt(x: number, width: number): number {
  if (width <= 0) return 0
  return Math.min(COLUMN_COUNT - 1, Math.max(0, Math.floor((x / width) * COLUMN_COUNT)))
}
