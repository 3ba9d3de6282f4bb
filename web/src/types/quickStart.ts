import type { SessionType } from './session'

/** The settings key `quick_start` as stored. */
export interface QuickStart {
  enable: boolean
  name: string
  type: SessionType
  is_public: number
  duration: number
  collaborator: string[]
  website_blocker_enabled: boolean
  snooze_enabled: boolean
}

export interface QuickStartForm {
  name: string
  type: SessionType
  is_public: boolean
  duration: number
  collaborator: string[]
  website_blocker_enabled: boolean
  snooze_enabled: boolean
}
