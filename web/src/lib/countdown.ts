// The mini window's round countdown: how much of the ring is filled.

/** The filled share of the ring, 0 to 1; full when the duration is not known. */
export function ringShare(remaining: number, durationSeconds: number): number {
  if (!(durationSeconds > 0)) return 1
  return Math.min(1, Math.max(0, remaining / durationSeconds))
}
