// The arithmetic of the presence check: per-second samples, 5-second slots, the slot index of a
// moment of the session, the presence score and the low-presence notice. No timers or camera here.
import type { PresenceRecord } from '@/types/presence'

export const SAMPLE_PERIOD_MS = 1000
/** How often the detector looks at a camera frame: a few frames are enough for each sample. */
export const DETECTION_PERIOD_MS = 500
export const SAMPLES_PER_SLOT = 5
export const SLOT_SECONDS = 5
export const LOW_PRESENCE_BELOW = 30
export const LOW_PRESENCE_SLOTS = 5
export const LOW_PRESENCE_SPACING_MS = 120_000
export const FIRST_FRAME_WAIT_MS = 5000
export const SWITCH_FRAME_WAIT_MS = 3000
export const PRESENCE_UPLOAD_MS = 10_000
export const PRESENCE_CARD_HOLD_MS = 2000

const round2 = (v: number) => Math.round(v * 100) / 100

/** One second's sample: the share of examined frames that showed a face, as 0 to 100 with two decimals. */
export function presenceSample(examined: number, withFace: number): number {
  if (!(examined > 0)) return 0
  return round2(round2(withFace / examined) * 100)
}

/**
 * How many seconds in a row without an examined frame still carry the last examined second's
 * sample: a busy machine may leave the detector a second or two behind, but a camera that froze
 * without ending its track, or a detector that fails on every frame, must not count as present
 * for the rest of the session.
 */
export const CARRY_SECONDS = 3

/**
 * The frames the detector examined in the current second and how many of them showed a face,
 * turned into one sample a second. A second in which the detector ran but examined no frame (a
 * busy machine) says nothing about the user, so for up to CARRY_SECONDS it carries the last
 * examined second's sample; after that nothing examined counts as not present. Once the detector
 * has stopped (a camera lost, tracking ended) nothing is carried: seconds without a camera count as
 * not present, and so does a detector that has examined nothing yet.
 */
export class SampleCounter {
  private examined = 0
  private withFace = 0
  private last: number | null = null
  private carried = 0

  /** One frame the detector examined. */
  frame(faceFound: boolean): void {
    this.examined++
    if (faceFound) this.withFace++
  }

  /** The sample of the second that ends now; the counting starts again for the next one. */
  take(): number {
    let sample: number
    if (this.examined > 0) {
      sample = presenceSample(this.examined, this.withFace)
      this.last = sample
      this.carried = 0
    } else if (this.last !== null && this.carried < CARRY_SECONDS) {
      sample = this.last
      this.carried++
    } else {
      sample = 0
      this.last = null
    }
    this.examined = 0
    this.withFace = 0
    return sample
  }

  /** The detector stopped: what it saw last is not carried into the seconds after. */
  forget(): void {
    this.last = null
  }
}

/** How many slots a presence duration (seconds) holds; 0 for a missing or negative duration. */
export function slotCount(durationSeconds: number | null | undefined): number {
  const d = Number(durationSeconds)
  return Number.isFinite(d) && d > 0 ? Math.floor(d / SLOT_SECONDS) : 0
}

/** The slot of a moment that lies `seconds` after the participation's start. */
export function getSlotIndexFromElapsed(seconds: number): number {
  return Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds / SLOT_SECONDS) : 0
}

/**
 * The slot current when `remaining` seconds of a presence duration are left. Never below 0, also
 * for a participation without slots (no start time), and never past the last slot.
 */
export function currentSlotIndex(durationSeconds: number, remaining: number): number {
  const count = slotCount(durationSeconds)
  if (count === 0) return 0
  const elapsed = Math.max(0, durationSeconds - (Number.isFinite(remaining) ? remaining : 0))
  return Math.min(getSlotIndexFromElapsed(elapsed), count - 1)
}

/** The slots with each null replaced, in order, by the next of the items while items last. */
export function fillNullSlots<T>(items: readonly T[], slots: readonly (T | null)[]): (T | null)[] {
  let next = 0
  return slots.map((slot) => (slot === null && next < items.length ? items[next++] : slot))
}

/** The mean of the recorded slots from the first up to `index`, to two decimals; 0 when none is recorded. */
export function presenceScore(record: PresenceRecord, index: number): number {
  const values = record.slice(0, Math.max(0, index) + 1).filter((v): v is number => typeof v === 'number')
  if (values.length === 0) return 0
  return round2(values.reduce((a, b) => a + b, 0) / values.length)
}

/** Every empty slot up to `index` holds 100 (the plan and breathing phases count as present). */
export function prefillPresent(record: PresenceRecord, index: number): PresenceRecord {
  return record.map((v, i) => (v === null && i <= index ? 100 : v))
}

/** A slot completed by the recorder. */
export interface CompletedSlot {
  index: number
  value: number
}

/**
 * Adds samples into slots: each sample counts a fifth, rounded, and the fifth sample closes the
 * slot current at that moment (samples are counted across index changes).
 */
export class SlotRecorder {
  private sum = 0
  private count = 0

  constructor(readonly total: number) {}

  /** Counts one sample taken at slot `index`; answers the slot it closed, if any. */
  add(index: number, sample: number): CompletedSlot | null {
    if (index < 0 || index >= this.total) return null
    this.sum += Math.round(sample / SAMPLES_PER_SLOT)
    this.count++
    if (this.count < SAMPLES_PER_SLOT) return null
    const value = Math.min(this.sum, 100)
    this.sum = 0
    this.count = 0
    return { index, value }
  }

  reset(): void {
    this.sum = 0
    this.count = 0
  }
}

/**
 * The record with a completed slot's value in place. A gap after an earlier recorded slot (the
 * page was away) counts as present only when the user is fully present again.
 */
export function withSlot(record: PresenceRecord, { index, value }: CompletedSlot): PresenceRecord {
  if (index < 0 || index >= record.length) return record
  const out = [...record]
  out[index] = value
  let last = index - 1
  while (last >= 0 && out[last] === null) last--
  if (last >= 0 && index - last > 1 && value === 100) for (let i = last + 1; i < index; i++) out[i] = 100
  return out
}

/** The slots of `record`, with a stored record's values where `record` holds none. */
export function withStoredSlots(record: PresenceRecord, stored: PresenceRecord): PresenceRecord {
  return record.map((v, i) => v ?? (typeof stored[i] === 'number' ? stored[i] : null))
}

/** The last five slot values and when the last notice went out. */
export class LowPresenceMonitor {
  private window: number[] = []
  private lastNotice = Number.NEGATIVE_INFINITY

  /** Adds a completed slot's value; answers the five values when a notice is due now. */
  push(value: number, now: number): number[] | null {
    this.window.push(value)
    if (this.window.length > LOW_PRESENCE_SLOTS) this.window.shift()
    if (this.window.length < LOW_PRESENCE_SLOTS) return null
    if (!this.window.every((v) => v < LOW_PRESENCE_BELOW)) return null
    if (now - this.lastNotice < LOW_PRESENCE_SPACING_MS) return null
    const values = this.window
    this.lastNotice = now
    this.window = []
    return values
  }

  reset(): void {
    this.window = []
  }
}

/** The colour class of a participant's presence icon. */
export function presenceIconClass(score: number): 'text-blue-700' | 'text-yellow-500' | 'text-red' {
  if (score >= 65) return 'text-blue-700'
  if (score >= 25) return 'text-yellow-500'
  return 'text-red'
}
