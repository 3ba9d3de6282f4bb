import { defineStore } from 'pinia'
import { ref } from 'vue'
import { apiFetch } from '@/lib/api'
import { services } from '@/lib/config'
import { app } from '@/platform'
import type { Session, WebsiteBlocker } from '@/types/session'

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
   * Books the session, then opens the calendar page in the user's browser. Rejects with the
   * server's error body when the booking is refused, or with the opener's error text, so that a
   * caller's progress always ends.
   */
  async function book(session: Session): Promise<true> {
    await apiFetch(`/api/v1/sessions/${session.id}/book`, { method: 'PUT' })
    await app.openUrl(calendarLink(session))
    return true
  }

  return { participants, fetch, save, book }
})
