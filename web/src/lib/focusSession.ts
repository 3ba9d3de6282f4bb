// Small routines of the focus session page: its times, the time left and the breathing plan.
import dayjs from 'dayjs'
import { secondsBetweenClockTimes } from './clock'
import type { Participation, Session } from '@/types/session'

export const FIVE_MINUTES = 300
export const DEFAULT_TARGET_SCORE = 8
/** The longest the breathing exercise waits for its intro sound to end. */
export const INTRO_SOUND_WAIT_MS = 15_000

/** The session's end as a clock text: the session's own for a scheduled one, else the participation's. */
export function sessionEndTime(session: Partial<Session>, participation?: Partial<Participation> | null): string {
  return (session.type === 'standard' ? session.time_end : participation?.time_end) ?? ''
}

/** Seconds from the participation's start to the session's end; 0 without a start or an end. */
export function presenceDuration(session: Partial<Session>, participation?: Partial<Participation> | null): number {
  const start = participation?.joined_at
  if (!start) return 0
  return secondsBetweenClockTimes(start, sessionEndTime(session, participation)) ?? 0
}

/**
 * Whole seconds from the server's time now (the local time plus the clock offset) to the instant
 * `end`, at least 0; NaN when `end` is no date.
 */
export function secondsUntil(end: string, localNowMs: number, clockOffsetMs: number): number {
  return Math.max(0, Math.floor((dayjs(end).valueOf() - (localNowMs + clockOffsetMs)) / 1000))
}

/**
 * The participation's seconds left: the countdown's last tick; before the first tick (the plan and
 * breathing phases run no countdown) the time until its `session_ends`, reckoned as the countdown
 * itself is started; without an end its `time_left` as loaded; else 0.
 */
export function remainingSeconds(
  tick: number | undefined,
  participation: Partial<Participation> | null | undefined,
  localNowMs: number,
  clockOffsetMs: number,
): number {
  if (typeof tick === 'number') return tick
  const end = participation?.session_ends
  const left = end ? secondsUntil(end, localNowMs, clockOffsetMs) : NaN
  if (Number.isFinite(left)) return left
  return Number(participation?.time_left ?? 0) || 0
}

export interface BreathingStep {
  text: string
  sound: string
}

export const BREATHING_STEPS: BreathingStep[] = [
  { text: 'Take a deep breath', sound: 'take_a_deep_breath.wav' },
  { text: 'Hold it for 4', sound: 'hold_it_for_4.wav' },
  { text: 'Now exhale gently', sound: 'exhale_gently.wav' },
]
export const BREATHING_INTRO = {
  text: "Great! Let's do a breathing exercise to get you ready. Relax your shoulders and let's begin.",
  sound: 'plan_greet.wav',
}
export const BREATHING_DONE = { text: 'Breathing exercise completed. Great Job!', sound: 'exercise_complete.wav' }
export const BREATHING_STEP_MS = 4000
export const BREATHING_TOTAL_MS = 40_000

/** The ring's text: whole seconds left, rounded up, over the exercise's 40 seconds. */
export function breathingClock(elapsedMs: number): string {
  const left = Math.max(0, Math.ceil((BREATHING_TOTAL_MS - elapsedMs) / 1000))
  return `0:${left} / 0:40`
}

export type LungsLook = 'inhale' | 'hold' | 'exhale' | 'neutral'

/** The lungs picture that goes with a step's text. */
export function lungsLook(text: string): LungsLook {
  const t = text.toLowerCase()
  if (t.includes('inhale') || t.includes('deep breath')) return 'inhale'
  if (t.includes('exhale')) return 'exhale'
  if (t.includes('hold')) return 'hold'
  return 'neutral'
}

/** A task's text in a 40-character row: whole up to 40, else the first 40 and "…". */
export function shortTaskText(text: string, limit = 40): { text: string; cut: boolean } {
  return text.length > limit ? { text: `${text.slice(0, limit)}…`, cut: true } : { text, cut: false }
}

/** "In Attack Phase" from "attack". */
export function phaseLabel(phase: string | undefined): string {
  const p = phase ?? ''
  return `In ${p.charAt(0).toUpperCase()}${p.slice(1)} Phase`
}
