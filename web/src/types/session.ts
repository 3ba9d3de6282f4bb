// The focus sessions of the product API and the session form, as the stores, the pages and the
// routines that work on them all see them.

export interface WebsiteBlocker {
  mode: string
  category: string[]
  urls: string[]
}

export type SessionType = 'drop-in' | 'standard'
export type SessionStatus = 'waiting' | 'ongoing' | 'ended'

/** A person taking part in or booked for a session. */
export interface Person {
  id?: number
  name?: string
  avatar?: string | null
  initial?: string
  [key: string]: unknown
}

export interface Recurrence {
  frequently?: Occurrence
  start?: string | null
  end?: string | null
  recurring_days?: string[]
  recurring_month_option?: MonthOption
  recurring_month_week_pos?: number
  recurring_month_week_day?: number
  fallback_option?: number
}

/** A focus session as the product API returns it. */
export interface Session {
  id: number
  name: string
  type: SessionType
  status: SessionStatus
  schedule?: string
  time_start?: string
  time_end?: string
  time_left?: number
  time_lapsed?: number
  duration: number
  is_public?: boolean | number
  is_recurring?: boolean | number
  recurrence?: Recurrence | null
  participants?: Person[]
  booked?: Person[]
  created_by?: string
  creator_avatar?: string | null
  created_at?: string
  registered?: boolean
  is_owner?: boolean
  external?: boolean
  is_user_completed?: boolean
  user_participant_id?: number | null
  utc?: { start_date?: string; end_date?: string }
  [key: string]: unknown
}

/** The user's participation in the session last fetched by id. */
export interface Participation {
  id: number
  session_ends?: string
  time_left?: number
  time_end?: string
  joined_at?: string
  duration?: number
  website_blocker_enabled?: boolean
  website_blocked?: string[]
  snooze_slack?: boolean
  [key: string]: unknown
}

export interface SessionMeta {
  user_participation?: Participation | null
  tasks?: unknown[]
  [key: string]: unknown
}

/** The list's meta: the session the user takes part in now. */
export interface ActiveSession {
  active_session_id?: number | null
  is_finished?: boolean
  duration?: number
  [key: string]: unknown
}

export type Occurrence = 'daily' | 'weekly' | 'monthly'
export type MonthOption = 'exact' | 'per_weekday'

export interface SessionForm {
  id: number | null
  name: string
  type: SessionType
  duration: number
  schedule: string
  time: string
  is_public: boolean | number
  collaborator: string[]
  status: 'waiting' | 'ongoing'
  website_blocker_enabled: boolean
  website_blocker: WebsiteBlocker
  snooze_enabled: boolean
  snooze_apps: { slack: boolean; teams: boolean }
  is_recurring: number | boolean
  recurring_start: string | null
  recurring_ends: string | null
  occurrence: Occurrence
  recurring_days: string[]
  recurring_month_option: MonthOption
  recurring_month_week_pos: number
  recurring_month_week_day: number
  fallback_option: number
}
