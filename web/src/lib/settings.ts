// The settings dialog's decisions, kept apart from its templates: which tabs a user sees, the
// avatar checks, the grouping of the blocker's site list and the blocker status shield.
import type { StoredWebsite as Website } from '@/platform'
import type { QuickStart, QuickStartForm } from '@/types/quickStart'

export type SettingsTabKey = 'general' | 'account' | 'integration' | 'appearance' | 'web' | 'agent' | 'support' | 'about'

export interface SettingsTab {
  index: number
  label: string
  key: SettingsTabKey
  signedInOnly: boolean
}

export const SETTINGS_TABS: SettingsTab[] = [
  { index: 0, label: 'General', key: 'general', signedInOnly: false },
  { index: 1, label: 'Account', key: 'account', signedInOnly: true },
  { index: 2, label: 'Integration', key: 'integration', signedInOnly: true },
  { index: 3, label: 'Appearance', key: 'appearance', signedInOnly: false },
  { index: 4, label: 'Web Blocker', key: 'web', signedInOnly: true },
  { index: 5, label: 'AI Agent', key: 'agent', signedInOnly: true },
  { index: 6, label: 'Support', key: 'support', signedInOnly: true },
  { index: 7, label: 'About', key: 'about', signedInOnly: false },
]

export const settingsTabs = (signedIn: boolean) => SETTINGS_TABS.filter((t) => signedIn || !t.signedInOnly)

/** The position of the Support tab among the shown tabs; the first tab when it is not shown. */
export function supportTabPosition(signedIn: boolean): number {
  const at = settingsTabs(signedIn).findIndex((t) => t.key === 'support')
  return at < 0 ? 0 : at
}

// ---- avatar ------------------------------------------------------------------------------------

export const AVATAR_TYPES = ['image/jpeg', 'image/png', 'image/gif', 'image/webp']
export const AVATAR_LIMIT_MB = 10
export const AVATAR_LIMIT_BYTES = AVATAR_LIMIT_MB * 1024 * 1024

/** Why a chosen avatar file is refused by the settings tab, or null when it may be sent. */
export function avatarFileError(file: { type: string; size: number }): string | null {
  if (!AVATAR_TYPES.includes(file.type)) return 'Invalid file type. Please upload a JPEG, PNG, GIF, or WebP image.'
  if (file.size > AVATAR_LIMIT_BYTES) return `File is too large. Maximum size is ${AVATAR_LIMIT_MB}MB.`
  return null
}

// ---- website blocker -----------------------------------------------------------------------------

const CATEGORY_NAMES: Record<string, string> = {
  'social-media': 'Social Media',
  gaming: 'Gaming',
  communication: 'Communication',
  crypto: 'Cryptocurrency',
  news: 'News',
  'e-commerce': 'E-Commerce',
}

export const categoryName = (category: string) => CATEGORY_NAMES[category] ?? category

export interface WebsiteGroup {
  category: string
  name: string
  sites: Website[]
}

/** The sites grouped by category, in the order the categories first appear; each group by name. */
export function groupWebsites(websites: Website[] | null | undefined): WebsiteGroup[] {
  const groups = new Map<string, Website[]>()
  for (const site of Array.isArray(websites) ? websites : []) {
    const list = groups.get(site.category) ?? []
    list.push(site)
    groups.set(site.category, list)
  }
  return [...groups].map(([category, sites]) => ({
    category,
    name: categoryName(category),
    sites: [...sites].sort((a, b) => (a.name ?? '').localeCompare(b.name ?? '')),
  }))
}

// ---- quick start -------------------------------------------------------------------------------

/** The settings key as stored: `is_public` as 1 or 0, `enable` from the switch of the General tab. */
export function storedQuickStart(enabled: boolean, form: QuickStartForm): QuickStart {
  return {
    enable: enabled,
    name: form.name,
    type: form.type,
    is_public: form.is_public ? 1 : 0,
    duration: form.duration,
    collaborator: [...form.collaborator],
    website_blocker_enabled: form.website_blocker_enabled,
    snooze_enabled: form.snooze_enabled,
  }
}

/** Session lengths offered, in minutes: 30 to 180 in steps of 10. */
export const DURATIONS = Array.from({ length: 16 }, (_, i) => 30 + i * 10)

// ---- blocker status -------------------------------------------------------------------------------

export type Shield = 'off' | 'on' | 'partial'

export interface BlockerStatus {
  loaded: boolean
  pac: boolean
  mitm: boolean
  proxy: boolean
}

/** Off before the first answers or with nothing running, on with all three, partial otherwise. */
export function shieldOf(status: BlockerStatus): Shield {
  const running = [status.pac, status.mitm, status.proxy].filter(Boolean).length
  if (!status.loaded || running === 0) return 'off'
  return running === 3 ? 'on' : 'partial'
}

export const SHIELD_COLOURS: Record<Shield, string> = { off: '#888780', on: '#1D9E75', partial: '#BA7517' }
export const PART_OFF_COLOUR = '#5F5E5A'
