// Achievements as the pages keep them, and the texts and choices built from them.

export type AchievementCategory = 'attendance' | 'tasks' | 'focus' | 'streak' | 'rank' | 'title'

export interface Achievement {
  id: string | number
  title: string
  description: string
  icon?: string
  category: string
  unlocked: boolean
  hasBadge?: boolean
  badgeName?: string
  badgeTier?: number
  progress: number | null
  target: number | null
  unlockedAt: string | null
}

/** The realtime announcement of an unlocked achievement. */
export interface UnlockEvent {
  id: string | number
  title?: string
  description?: string
  category?: string
  has_badge?: boolean
  badge_tier?: number | null
  badge_name?: string | null
  unlocked_at?: string | null
}

export interface AchievementStats {
  total_achievements: number
  unlocked_count: number
  overall_progress: number
  total_badges: number
  badges_earned: number
  [key: string]: unknown
}

type Raw = Record<string, unknown>
const first = (raw: Raw, ...keys: string[]) => keys.map((k) => raw[k]).find((v) => v !== undefined)

/** "getting-started" is the old name of the rank category. */
export const normaliseCategory = (category: unknown) => (category === 'getting-started' ? 'rank' : String(category ?? ''))

export function normaliseAchievement(raw: Raw): Achievement {
  const optional = <T>(v: unknown) => (v === undefined || v === null ? undefined : (v as T))
  return {
    id: raw.id as string | number,
    title: String(raw.title ?? ''),
    description: String(raw.description ?? ''),
    icon: optional<string>(raw.icon),
    category: normaliseCategory(raw.category),
    unlocked: !!first(raw, 'unlocked', 'is_unlocked', 'isUnlocked'),
    hasBadge: optional<boolean>(first(raw, 'has_badge', 'hasBadge')),
    badgeName: optional<string>(first(raw, 'badge_name', 'badgeName')),
    badgeTier: optional<number>(first(raw, 'badge_tier', 'badgeTier')),
    progress: (raw.progress as number | undefined) ?? null,
    target: (raw.target as number | undefined) ?? null,
    unlockedAt: (first(raw, 'unlocked_at', 'unlockedAt') as string | undefined) ?? null,
  }
}

export const CATEGORY_INFO: Record<AchievementCategory, { label: string; mark: string; colour: string }> = {
  rank: { label: 'Rank', mark: '🚀', colour: 'emerald' },
  attendance: { label: 'Attendance', mark: '📅', colour: 'blue' },
  tasks: { label: 'Tasks', mark: '✅', colour: 'violet' },
  focus: { label: 'Focus', mark: '🧠', colour: 'cyan' },
  streak: { label: 'Streak', mark: '🔥', colour: 'orange' },
  title: { label: 'Titles', mark: '🏅', colour: 'amber' },
}

export const BADGE_TAB: AchievementCategory[] = ['attendance', 'tasks', 'focus', 'streak']
export const RANK_TAB: AchievementCategory[] = ['rank', 'title']

const badge = (id: string, title: string, description: string, category: AchievementCategory, tier: number, target: number): Achievement => ({
  id, title, description, category, unlocked: false, hasBadge: true, badgeName: title, badgeTier: tier, progress: 0, target, unlockedAt: null,
})

/** The dashboard's badges before the server's list has come (and merged into it). */
export const DEFAULT_ACHIEVEMENTS: Achievement[] = [
  badge('att-10', 'Committed', 'Attend 10 Tarnwick sessions.', 'attendance', 1, 10),
  badge('att-25', 'Regular', 'Attend 25 Tarnwick sessions.', 'attendance', 2, 25),
  badge('att-50', 'Dedicated', 'Attend 50 Tarnwick sessions.', 'attendance', 3, 50),
  badge('att-120', 'Seasoned Pro', 'Attend 120 Tarnwick sessions.', 'attendance', 4, 120),
  badge('att-200', 'Tarnwick Expert', 'Attend 200 Tarnwick sessions.', 'attendance', 5, 200),
  badge('task-5', 'Task Starter', 'Complete 5 tasks in Tarnwick.', 'tasks', 1, 5),
  badge('task-20', 'Task Builder', 'Complete 20 tasks in Tarnwick.', 'tasks', 2, 20),
  badge('task-50', 'Task Achiever', 'Complete 50 tasks in Tarnwick.', 'tasks', 3, 50),
  badge('task-150', 'Task Champion', 'Complete 150 tasks in Tarnwick.', 'tasks', 4, 150),
  badge('task-300', 'Task Ninja', 'Complete 300 tasks in Tarnwick.', 'tasks', 5, 300),
  badge('focus-60', 'First Focus', 'Accumulate 60 minutes of focus time in Tarnwick.', 'focus', 1, 60),
  badge('focus-300', 'Focus Builder', 'Accumulate 300 minutes (5 hrs) of focus time.', 'focus', 2, 300),
  badge('focus-750', 'Deep Focuser', 'Accumulate 750 minutes (12.5 hrs) of focus time.', 'focus', 3, 750),
  badge('focus-2000', 'Flow State Pro', 'Accumulate 2,000 minutes (33 hrs) of focus time.', 'focus', 4, 2000),
  badge('focus-5000', 'Focus Legend', 'Accumulate 5,000 minutes (83 hrs) of focus time.', 'focus', 5, 5000),
  badge('streak-3', 'On Fire', 'Attend Tarnwick for 3 consecutive workdays.', 'streak', 1, 3),
  badge('streak-6', 'Unstoppable', 'Attend Tarnwick for 6 consecutive workdays.', 'streak', 2, 6),
  badge('streak-15', 'Habit Former', 'Attend Tarnwick for 15 consecutive workdays.', 'streak', 3, 15),
  badge('streak-20', 'Momentum Builder', 'Attend Tarnwick for 20 consecutive workdays.', 'streak', 4, 20),
  badge('streak-30', 'Streak Legend', 'Attend Tarnwick for 30 consecutive workdays.', 'streak', 5, 30),
]

const ROMAN = ['I', 'II', 'III', 'IV', 'V']
export const romanTier = (tier: number) => ROMAN[tier - 1] ?? ''

/** The tier ring's font: 19 % of the icon, at least 8 px. */
export const tierFontSize = (size: number) => Math.max(size * 0.19, 8)

/** The unit of a title's figures, its progress and a locked title's target, read from its id. */
export function titleUnit(id: string): 'sessions' | 'tasks' | '%' | 'days' {
  if (/session|rookie|dedicated|committed|relentless|power-user|sprinter|marathoner/.test(id)) return 'sessions'
  if (/task|executioner|productivity/.test(id)) return 'tasks'
  if (id.includes('completionist')) return '%'
  return 'days'
}

const grouped = (n: number) => n.toLocaleString('en-US')

/** "90 / 300 min  (1.5 / 5.0 hrs)", "3 / 6 days" …; empty without progress or a target. */
export function progressLabel(a: Pick<Achievement, 'id' | 'category' | 'progress' | 'target'>): string {
  const { progress: p, target: t } = a
  if (p === null || p === undefined || !t) return ''
  const id = String(a.id)
  if (id.startsWith('focus-')) return `${p} / ${t} min  (${(p / 60).toFixed(1)} / ${(t / 60).toFixed(1)} hrs)`
  if (id.startsWith('streak-')) return `${p} / ${t} days`
  if (id.startsWith('att-') || a.category === 'rank') return `${p} / ${t} sessions`
  if (id.startsWith('task-')) return `${p} / ${t} tasks`
  if (a.category === 'title') {
    const unit = titleUnit(id)
    return unit === '%' ? `${p}% / ${t}%` : `${p} / ${t} ${unit}`
  }
  return `${grouped(p)} / ${grouped(t)}`
}

/** "300 min", "6 days", "10 sessions", "20 tasks" or the bare target; none without one. */
export function targetText(a: Pick<Achievement, 'id' | 'target'>): string | undefined {
  if (a.target === null || a.target === undefined) return undefined
  const id = String(a.id)
  if (id.startsWith('focus-')) return `${a.target} min`
  if (id.startsWith('streak-')) return `${a.target} days`
  if (id.startsWith('att-')) return `${a.target} sessions`
  if (id.startsWith('task-')) return `${a.target} tasks`
  return String(a.target)
}

const tierOf = (a: Achievement) => a.badgeTier ?? 0
const byTier = (list: Achievement[]) => [...list].sort((x, y) => tierOf(x) - tierOf(y))

/** The showcase's badge of a category: the highest unlocked, else the lowest. */
export function showcaseBadge(list: Achievement[]): Achievement | undefined {
  const badges = byTier(list.filter((a) => a.hasBadge))
  const unlocked = badges.filter((a) => a.unlocked)
  return unlocked[unlocked.length - 1] ?? badges[0]
}

/**
 * The dashboard's list: the defaults until the server's list has come (or when it is empty),
 * else the defaults completed from the server's entries of the same id, then the server's others.
 */
export function mergeWithDefaults(server: Achievement[], hasLoaded: boolean): Achievement[] {
  if (!hasLoaded || !server.length) return DEFAULT_ACHIEVEMENTS
  const byId = new Map(server.map((a) => [String(a.id), a]))
  const merged = DEFAULT_ACHIEVEMENTS.map((d) => {
    const s = byId.get(String(d.id))
    if (!s) return d
    const take = <K extends keyof Achievement>(key: K) => (s[key] !== undefined && s[key] !== null ? s[key] : d[key])
    return {
      ...d,
      unlocked: s.unlocked,
      hasBadge: take('hasBadge'),
      badgeName: take('badgeName'),
      badgeTier: take('badgeTier'),
      progress: take('progress'),
      target: take('target'),
      unlockedAt: take('unlockedAt'),
    }
  })
  const defaults = new Set(DEFAULT_ACHIEVEMENTS.map((d) => String(d.id)))
  return [...merged, ...server.filter((a) => !defaults.has(String(a.id)))]
}

export interface CategoryOverview {
  category: AchievementCategory
  badges: Achievement[]
  unlocked: number
  latest?: Achievement
  next?: Achievement
}

/** Per badge category: its badges by tier, how many are unlocked, the latest unlocked and the next. */
export function categoryOverview(list: Achievement[], category: AchievementCategory): CategoryOverview {
  const badges = byTier(list.filter((a) => a.category === category && a.hasBadge))
  const unlocked = badges.filter((a) => a.unlocked)
  return { category, badges, unlocked: unlocked.length, latest: unlocked[unlocked.length - 1], next: badges.find((a) => !a.unlocked) }
}
