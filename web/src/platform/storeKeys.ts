// The keys of the shared settings store (store.json) and the value each holds. Every reader and
// writer names its key through this map, so a misspelt key or a value of another shape fails the
// type check instead of reading nothing. The core reads and writes some of the same keys.

/** One session's presence, kept across restarts. */
export interface StoredPresence {
  pSessionId: number
  /** Each 5-second slot's presence, null where nothing was recorded. */
  presence: (number | null)[]
  attackIndex: number
  celebrateIndex?: number
}

export interface StoredQuickStart {
  enable: boolean
  name: string
  type: 'drop-in' | 'standard'
  is_public: number
  duration: number
  collaborator: string[]
  website_blocker_enabled: boolean
  snooze_enabled: boolean
}

export interface StoredWebsite {
  name?: string
  url: string
  category: string
}

export interface StoreValues {
  corvanti_access_token: string | null
  corvanti_refresh_token: string | null
  user: Record<string, unknown>
  /** Empty for a user without organizations; the core adds `uuid` once synchronised. */
  organization: { id?: number | string; uuid?: string; [key: string]: unknown }
  vlm_user_id: number
  slack_access_token: string | null
  plavex_enabled: boolean
  plavex_ready: boolean
  ai_enabled: boolean
  /** The model's folder and file name joined by a slash. */
  ai_active_model: string | null
  invite_reminder_type: 'remind' | 'no-remind' | 'no-action'
  invite_reminder_days: number
  presences: StoredPresence[]
  fresh: boolean
  'default-camera-device': string
  is_camera_allowed: boolean
  theme: 'dark' | 'light'
  /** The General tab's switch writes `enable` onto whatever is stored. */
  quick_start: Partial<StoredQuickStart>
  blocker_presets: 'preset' | 'custom'
  blocker_presets_selected: string[]
  blocklist: { urls: string[] }
  websites: StoredWebsite[]
}

export type StoreKey = keyof StoreValues
