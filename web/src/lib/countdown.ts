// The mini window's round countdown: its text and how much of the ring is filled.

const two = (n: number) => String(n).padStart(2, '0')

/** Minutes and seconds, each at least two digits; minutes go past 60 (5400 s is "90:00"). */
export function minutesSeconds(remaining: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(remaining) ? remaining : 0))
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`
}

/** The filled share of the ring, 0 to 1; full when the duration is not known. */
export function ringShare(remaining: number, durationSeconds: number): number {
  if (!(durationSeconds > 0)) return 1
  return Math.min(1, Math.max(0, remaining / durationSeconds))
}
