// Update checks: the checker's timing and a download's progress. (The check itself is the
// shell's: `updater.check` of the platform.)
import type { DownloadEvent } from '@/platform'

export const CHECK_INTERVAL_MS = 30 * 60 * 1000
export const MIN_CHECK_GAP_MS = 5 * 60 * 1000

/** Percentage of a download from its events; stays 0 while the total is unknown. */
export function progressTracker(onPercent: (p: number) => void, finishedLine: string) {
  let total: number | null = null
  let downloaded = 0
  return (e: DownloadEvent) => {
    if (e.event === 'Started') total = e.contentLength ?? null
    else if (e.event === 'Progress') {
      downloaded += e.chunkLength
      if (total) onPercent(Math.min(100, Math.floor((downloaded * 100) / total)))
    } else console.log(finishedLine)
  }
}

export interface Clock {
  now(): number
  setInterval(fn: () => void, ms: number): unknown
  clearInterval(handle: unknown): void
}

export const realClock: Clock = {
  now: () => Date.now(),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
}
