// The leaderboard's arithmetic: podium order, table rows and pager, bars, the profile card's place.

export type RankingType = 'sessions' | 'tasks'

/** When the leaderboard is recounted each day. */
export const REFRESH_TIME = '5:00 AM'
export const REFRESH_TIP = `Rankings refresh daily at ${REFRESH_TIME}. Any activity before this time will be counted.`

export interface RankingBadge {
  icon?: string | null
  name?: string | null
}

/** A row of the leaderboard as the product API returns it. */
export interface RankingRow {
  user_id: number | null
  name: string
  avatar?: string | null
  rank: number
  count: number
  rank_change?: number
  rank_direction?: string
  equipped_title_id?: string | null
  equipped_title?: string | { name?: string | null; id?: string | null } | null
  position?: string | null
  badges?: RankingBadge[]
  /** Placeholder rows of the table have negative ids. */
  id?: number
  [key: string]: unknown
}

export interface Paging {
  current_page: number
  last_page: number
  per_page: number
  total: number
}

/** Podium places left to right: the second, the first, the third. */
export function podiumOrder<T>(top: T[]): T[] {
  if (top.length >= 3) return [top[1], top[0], top[2]]
  if (top.length === 2) return [top[1], top[0]]
  return top.slice(0, 1)
}

/** The heading over the table: "Ranks 4 – 8" from the rows shown, or the places page 1 would hold. */
export function ranksHeading(rest: RankingRow[], page: number): string {
  if (rest.length) return `Ranks ${rest[0].rank} – ${rest[rest.length - 1].rank}`
  return page === 1 ? 'Ranks 4–8' : ''
}

export function inviteHint(topCount: number): string {
  if (topCount === 1) return "You're the only one here! Invite teammates to compete."
  if (topCount === 2) return 'The competition is heating up! Invite a 3rd teammate.'
  return "Know someone who'd make the top 3?"
}

export const TABLE_FILLED_ROWS = 5

/** The table's rows: the rest without the user's own, filled with open slots up to five on page 1. */
export function tableRows(rest: RankingRow[], userId: number | null | undefined, page: number | null | undefined): RankingRow[] {
  const rows = rest.filter((r) => userId === null || userId === undefined || r.user_id !== userId)
  if ((page === 1 || page === null || page === undefined) && rows.length < TABLE_FILLED_ROWS) {
    let rank = rows.length ? rows[rows.length - 1].rank + 1 : 4
    for (let n = 1; rows.length < TABLE_FILLED_ROWS; n++) {
      rows.push({ id: -n, user_id: null, name: 'Open slot', position: 'Not yet claimed', count: 0, rank: rank++ })
    }
  }
  return rows
}

export const isPlaceholder = (row: RankingRow) => typeof row.id === 'number' && row.id < 0

/**
 * What the pager is given. Page 1 shows three of its rows on the podium, so its table holds
 * `per_page` − 3 rows of `total` − 3. Neither figure goes below what makes sense, and the pages
 * offered never go past the server's last page.
 */
export function pagerValues(paging: Paging): { currentPage: number; pageSize: number; totalItems: number } {
  const page = paging.current_page || 1
  const firstPage = page === 1
  const pageSize = Math.max(1, firstPage ? paging.per_page - 3 : paging.per_page)
  let totalItems = Math.max(0, firstPage ? paging.total - 3 : paging.total)
  if (paging.last_page >= 1) totalItems = Math.min(totalItems, paging.last_page * pageSize)
  return { currentPage: page, pageSize, totalItems }
}

/** Pages for a total and a page size; at least one. */
export function pageCount(totalItems: number, pageSize: number): number {
  return Math.max(1, Math.ceil(Math.max(0, totalItems) / Math.max(1, pageSize)))
}

/** The width of a stacked bar in percent: relative to the first row, never below 18. */
export function stackedBarWidth(count: number, firstCount: number): number {
  if (!firstCount) return 18
  return Math.max(18, Math.round((count / firstCount) * 100))
}

export function changeText(row: Pick<RankingRow, 'rank_change' | 'rank_direction'>): string {
  if (row.rank_direction === 'up') return `+${row.rank_change ?? 0}`
  if (row.rank_direction === 'down') return `-${row.rank_change ?? 0}`
  return '—'
}

/** The first letters of the first two words, in capitals. */
export function nameInitials(name: string | null | undefined): string {
  return (name ?? '')
    .trim()
    .split(/\s+/)
    .slice(0, 2)
    .map((w) => w.charAt(0).toUpperCase())
    .join('')
}

export function titleName(row: Pick<RankingRow, 'equipped_title'>): string {
  const t = row.equipped_title
  if (!t) return ''
  return typeof t === 'string' ? t : (t.name ?? '')
}

/** "3 sessions completed", "1 task completed". */
export function countText(count: number, type: RankingType): string {
  return `${count} ${type === 'tasks' ? 'task' : 'session'}${count === 1 ? '' : 's'} completed`
}

const BADGE_PLACES = ['Getting Started', 'Attendance', 'Tasks', 'Focus', 'Streak', 'Advanced']

/** A badge's tip: its name when it has icon and name, else the name of its place. */
export function badgeTip(badge: RankingBadge, index: number): string {
  if (badge.icon && badge.name) return badge.name
  return BADGE_PLACES[index] ?? 'Badge'
}

export const CARD_WIDTH = 216
export const CARD_HEIGHT = 240
const MARGIN = 8

/** Where the profile card goes: left of the click when it fits, kept 8 px inside the window. */
export function popoverPosition(clickX: number, rowTop: number, width: number, height: number): { x: number; y: number } {
  let x = clickX - CARD_WIDTH - MARGIN
  if (x < MARGIN) x = clickX + MARGIN
  if (x + CARD_WIDTH > width - MARGIN) x = width - CARD_WIDTH - MARGIN
  let y = rowTop
  if (y + CARD_HEIGHT > height - MARGIN) y = height - CARD_HEIGHT - MARGIN
  if (y < MARGIN) y = MARGIN
  return { x, y }
}

export const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December']
