import { defineStore } from 'pinia'
import { ref, watch } from 'vue'
import { apiFetch } from '@/services/api'
import { secondsUntil } from '@/lib/focusSession'
import { logError, logWarn } from '@/services/log'
import { getStore } from '@/services/storage'
import { errorText } from '@/platform'
import { startTimer as startCountdown, stopTimer as stopCountdown } from '@/platform/commands'
import { dayIn, sessionZone } from '@/lib/sessionClock'
import { applyBlockerSettings, defaultSessionDay, defaultSessionTime, pickerDayOffset, serverTimeMs } from '@/lib/sessionForm'
import type { ActiveSession, Session, SessionForm, SessionMeta, SessionType, WebsiteBlocker } from '@/types/session'
import { useAppStates } from './appStates'
import { useUserStore } from './userStore'

export interface Filters {
  channel: 'public' | 'private' | null
  type: SessionType | null
  date: string | null
  completed: 0 | 1
  source: 'user' | 'organization'
  keyword: string
  day_start?: string
  day_ends?: string
}

export interface ListReply {
  data: Session[]
  meta?: ActiveSession
}

export interface SessionReply {
  data: Session
  meta?: SessionMeta
  server_time?: string | number
}

/** The profile's zone as the user store holds it, and the zone a session's times are shown in. */
const profileZone = () => useUserStore().vlmUser?.timezone
const today = () => dayIn(sessionZone(profileZone()))

/**
 * The form's start fields as a new form has them: the next 10-minute mark on the clock every view
 * shows, and its day when that is tomorrow.
 */
function defaultStart(): { schedule: string; time: string } {
  const now = Date.now()
  const zone = sessionZone(profileZone())
  const time = defaultSessionTime(now, zone)
  const day = defaultSessionDay(now, zone)
  // Just before midnight the default time is 12:00 AM: it must name tomorrow, not today's past midnight.
  if (day === dayIn(zone, now)) return { schedule: '', time }
  return { schedule: `${day} ${pickerDayOffset(profileZone(), day)}`, time }
}

function resettableFields(): Omit<
  SessionForm,
  'website_blocker_enabled' | 'website_blocker' | 'snooze_enabled' | 'snooze_apps'
> {
  return {
    id: null,
    name: '',
    type: 'drop-in',
    duration: 60,
    ...defaultStart(),
    is_public: true,
    collaborator: [],
    status: 'waiting',
    is_recurring: 0,
    recurring_start: null,
    recurring_ends: null,
    occurrence: 'daily',
    recurring_days: [],
    recurring_month_option: 'exact',
    recurring_month_week_pos: 1,
    recurring_month_week_day: 1,
    fallback_option: 0,
  }
}

export function initialForm(): SessionForm {
  return {
    ...resettableFields(),
    website_blocker_enabled: true,
    website_blocker: { mode: 'preset', category: [], urls: [] },
    snooze_enabled: true,
    snooze_apps: { slack: true, teams: true },
  }
}

function initialFilters(): Filters {
  return { channel: null, type: null, date: null, completed: 0, source: 'user', keyword: '', day_start: '', day_ends: '' }
}

export const useSessionStore = defineStore('sessionStore', () => {
  const sessions = ref<Session[]>([])
  const active_session = ref<ActiveSession>({})
  const session = ref<Session>({} as Session)
  const session_meta = ref<SessionMeta>({})
  const formModel = ref<SessionForm>(initialForm())
  const filters = ref<Filters>(initialFilters())
  const filterTrigger = ref(0)
  const state = ref<0 | 1 | 2>(0)
  const defaultDisplay = ref<'row' | 'calendar'>('row')
  const sessionSaveMode = ref<'one' | 'series'>('one')
  const active_session_timer = ref<number | undefined>(undefined)

  // Every list request and every single-session request gets a number; a reply that arrives
  // after a newer request of its kind was sent is not applied, so a slow old reply never
  // replaces the list the user asked for last.
  let listRequest = 0
  let sessionRequest = 0

  /** Whether this list request is still the newest one. */
  const isLatestList = (n: number) => n === listRequest

  async function fetch(): Promise<ListReply> {
    const n = ++listRequest
    sessions.value = []
    const orgId = useAppStates().organization?.id
    const query = { ...(orgId === undefined || orgId === null || orgId === '' ? {} : { org_id: orgId }), ...filters.value }
    const reply = await apiFetch<ListReply>('/api/v1/sessions', { query })
    if (!isLatestList(n)) return reply
    const list = Array.isArray(reply?.data) ? reply.data : []
    const meta = reply?.meta ?? {}
    const activeId = meta.active_session_id
    if (activeId !== undefined && activeId !== null) {
      const active = list.find((s) => s.id === activeId)
      if (active) active.registered = true
    }
    sessions.value = list
    active_session.value = meta
    return reply
  }

  async function get(id: number | string): Promise<SessionReply> {
    const n = ++sessionRequest
    const t0 = Date.now()
    const reply = await apiFetch<SessionReply>(`/api/v1/sessions/${id}`)
    const t1 = Date.now()
    if (n !== sessionRequest) return reply
    const server = serverTimeMs(reply?.server_time)
    // The server's time minus the local midpoint of the request.
    if (Number.isFinite(server) && server !== 0) useAppStates().clockOffset = server - t0 - (t1 - t0) / 2
    session.value = reply?.data ?? ({} as Session)
    session_meta.value = reply?.meta ?? {}
    return reply
  }

  async function save(body: Partial<SessionForm> & Record<string, unknown>) {
    const reply = await apiFetch<{ data: Session }>('/api/v1/sessions', {
      method: 'POST',
      body: { ...body, org_id: useAppStates().organization?.id },
    })
    clearForm()
    return reply
  }

  const update = (id: number | string, body: Record<string, unknown>) =>
    apiFetch(`/api/v1/sessions/${id}`, { method: 'PUT', body })

  const destroy = (id: number | string, method: 'one' | 'series') =>
    apiFetch<{ message?: string }>(`/api/v1/sessions/${id}`, { method: 'DELETE', body: { method } })

  function setFilters(values: Partial<Filters>) {
    filters.value = { ...filters.value, ...values }
  }

  function applyFilter() {
    filterTrigger.value++
  }

  function resetFilters() {
    filters.value = { channel: null, type: null, date: today(), completed: 0, source: 'user', keyword: '' }
  }

  function clearForm() {
    Object.assign(formModel.value, resettableFields())
  }

  /** Changes a listed session in place (a booking, a start): the list need not be fetched again for it. */
  function updateListed(id: number, fields: Partial<Session>) {
    const listed = sessions.value.find((s) => s.id === id)
    if (listed) Object.assign(listed, fields)
  }

  // Emptying the search reloads the lists.
  watch(
    () => filters.value.keyword,
    (now, before) => {
      if (now === '' && before !== '') applyFilter()
    },
    { flush: 'sync' },
  )

  async function startTimer(): Promise<void> {
    const end = session_meta.value?.user_participation?.session_ends
    if (!end) {
      void logError('[startTimer] session_ends is missing from user_participation')
      return
    }
    const offset = useAppStates().clockOffset
    const initialSeconds = secondsUntil(end, Date.now(), offset)
    if (!Number.isFinite(initialSeconds)) {
      void logError(`[startTimer] session_ends is not a date: ${end}`)
      return
    }
    void logWarn(`[startTimer] endDate: ${end} | clockOffset: ${offset} ms | initialSeconds: ${initialSeconds}`)
    try {
      await startCountdown(initialSeconds)
      void logWarn('[startTimer] invoke success')
    } catch (e) {
      void logError(`[startTimer] invoke failed: ${errorText(e)}`)
    }
  }

  const stopTimer = () => stopCountdown()

  /**
   * A deep copy of a create, join or quick-start request with its website-blocker data filled from
   * the stored blocker settings, read together.
   */
  async function fillBlockerWebsites<T extends { website_blocker_enabled?: boolean; website_blocker?: WebsiteBlocker }>(body: T): Promise<T> {
    const copy = JSON.parse(JSON.stringify(body)) as T
    if (!copy.website_blocker_enabled) return copy
    const stored = await (await getStore()).getMany(['blocker_presets', 'websites', 'blocklist'])
    return applyBlockerSettings(copy, { mode: stored.blocker_presets, websites: stored.websites, blocklist: stored.blocklist })
  }

  return {
    sessions, active_session, session, session_meta, formModel, filters, filterTrigger, state, defaultDisplay,
    sessionSaveMode, active_session_timer,
    fetch, get, save, update, destroy, setFilters, applyFilter, resetFilters, clearForm, updateListed, startTimer, stopTimer,
    fillBlockerWebsites,
  }
})
