import { defineStore } from 'pinia'
import { ref } from 'vue'
import { apiFetch } from '@/services/api'
import { services } from '@/services/config'
import { app, errorText } from '@/platform'
import type { Session, WebsiteBlocker } from '@/types/session'
import { useSessionStore } from './sessionStore'

/** A participant as the session page shows it. */
export interface Participant {
  id: number
  name: string
  avatar?: string | null
  phase?: string
  is_finished?: boolean
  presence_score?: number
  joined_at?: string
  tasks_committed?: number
  tasks_completed?: number
  [key: string]: unknown
}

/** The body of a join request. */
export interface JoinForm {
  duration: number
  website_blocker_enabled: boolean
  website_blocker: WebsiteBlocker
  snooze_enabled: boolean
  snooze_apps: { slack: boolean; teams: boolean }
}

export const CALENDAR_BODY = 'Focus time without distractions'

/** How long the desktop may take to open the calendar page before the page says it did not. */
export const CALENDAR_OPEN_LIMIT_MS = 15_000

/** A booking that went through; `calendar` settles once the calendar page has opened, or rejects with what to tell the user. */
export interface Booking {
  calendar: Promise<void>
}

/** A date-time in UTC without the fraction of a second ("2025-06-02T09:00:00Z"); empty when it does not parse. */
export function calendarTime(text: string | undefined): string {
  const t = text ? Date.parse(text) : NaN
  return Number.isFinite(t) ? new Date(t).toISOString().replace(/\.\d{3}Z$/, 'Z') : ''
}

/** The web calendar's page for a new event with the session's name and times. */
export function calendarLink(session: Pick<Session, 'name' | 'utc'>, host: string = services().calendarUrl): string {
  return (
    `${host}/calendar/0/deeplink/compose?subject=${encodeURIComponent(session.name ?? '')}` +
    `&body=${encodeURIComponent(CALENDAR_BODY)}` +
    `&startdt=${calendarTime(session.utc?.start_date)}&enddt=${calendarTime(session.utc?.end_date)}`
  )
}

// The people taking part in one session, joining it and booking it.
export const useSessionParticipant = defineStore('sessionParticipant', () => {
  const participants = ref<Participant[]>([])

  async function fetch(sessionId: number | string): Promise<void> {
    const reply = await apiFetch<{ data: Participant[] }>(`/api/v1/sessions/${sessionId}/participants`)
    participants.value = Array.isArray(reply?.data) ? reply.data : []
  }

  const save = (sessionId: number | string, body: JoinForm) =>
    apiFetch(`/api/v1/sessions/${sessionId}/participants`, { method: 'POST', body })

  /**
   * Books the session and shows it booked in the list (the server's copy when the reply carries
   * one); rejects with the server's error body when the booking is refused. Then opens the
   * calendar page in the user's browser, which the booking does not wait for: a desktop that
   * cannot open it, or never answers, must not hold a booking that went through.
   */
  async function book(session: Session): Promise<Booking> {
    const reply = await apiFetch<{ data?: Session } | null>(`/api/v1/sessions/${session.id}/book`, { method: 'PUT' })
    const copy = reply?.data && typeof reply.data === 'object' && reply.data.id === session.id ? reply.data : null
    useSessionStore().updateListed(session.id, copy ?? { registered: true })
    return { calendar: openCalendar(session) }
  }

  /** Opens the calendar page; rejects with a text for the user when the desktop fails or does not answer in time. */
  function openCalendar(session: Session): Promise<void> {
    let timer: ReturnType<typeof setTimeout> | undefined
    const late = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject('the desktop did not answer'), CALENDAR_OPEN_LIMIT_MS)
    })
    return Promise.race([app.openUrl(calendarLink(session)), late])
      .then(() => undefined)
      .catch((e) => {
        throw `The calendar page could not be opened: ${errorText(e)}`
      })
      .finally(() => clearTimeout(timer))
  }

  return { participants, fetch, save, book }
})
