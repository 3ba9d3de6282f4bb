// The pictures of ranks, title tiers, titles and badges. All of them are our own drawings
// (web/scripts/art-celebration.mjs); the badge drawings are inlined so that their parts can be
// animated, which is only ever done with these bundled files.

const urls = import.meta.glob<string>('../assets/celebration/{ranks,title-tiers,titles,rockets,glyphs,crowns}/*.svg', {
  eager: true,
  import: 'default',
})
const badges = import.meta.glob<string>('../assets/celebration/badges/*.svg', { eager: true, query: '?raw', import: 'default' })

const url = (name: string): string | undefined => urls[`../assets/celebration/${name}.svg`]

export const ANIMATED_CATEGORIES = ['attendance', 'focus', 'streak', 'tasks'] as const
export type AnimatedCategory = (typeof ANIMATED_CATEGORIES)[number]

const RANK_BY_TIER = ['starter', 'beginner', 'emergent', 'proficient', 'distinguished', 'master', 'master']

/** Title ids with a picture; "title-session-rookie" shares the greenie's. */
const TITLE_PICTURES: Record<string, string> = {
  'title-session-rookie': 'title-greenie',
}

// The parts of a badge drawing the style sheet animates, recognised by their markup.
const MARKS: [RegExp, string][] = [
  [/<(circle|ellipse|path)([^>]*filter="url\(#[^"]*-blur\)")/g, '<$1 class="att-glow"$2'],
  [/<circle([^>]*stroke-dasharray="(?:6 6|4 8|8 8)")/g, '<circle class="att-ring"$1'],
  [/<g id="orbit"/g, '<g id="orbit" class="att-orbit"'],
  [/<circle([^>]*fill="#ff5fc8")/g, '<circle class="att-dot-pink"$1'],
  [/<circle([^>]*fill="#38e1ff")/g, '<circle class="att-dot-cyan"$1'],
  [/<g id="main-icon"/g, '<g id="main-icon" class="att-main"'],
  [/<g id="crown"/g, '<g id="crown" class="att-float"'],
  [/<g id="gem"/g, '<g id="gem" class="att-float-gem"'],
  [/<path([^>]*transform-origin: 24px 30px)/g, '<path class="att-sparkle"$1'],
  [/<path([^>]*transform-origin: 104px 34px)/g, '<path class="att-sparkle-alt"$1'],
  [/<path([^>]*transform-origin: 100px 98px)/g, '<path class="att-sparkle-gem"$1'],
]

/** Adds the animation marks to a badge drawing; one that has them already is left as it is. */
export function markBadge(svg: string): string {
  if (svg.includes('att-glow')) return svg
  return MARKS.reduce((text, [pattern, replacement]) => text.replace(pattern, replacement), svg)
}

export function isAnimatedCategory(category: string | null | undefined): category is AnimatedCategory {
  return (ANIMATED_CATEGORIES as readonly string[]).includes(category ?? '')
}

/** The rank picture (rank and "getting-started", tiers 1 to 7) or the title-tier picture (1 to 4). */
export function getIconUrl(category: string | null | undefined, tier: number | null | undefined): string | undefined {
  const t = Number(tier)
  if (!Number.isInteger(t) || t < 1) return undefined
  if (category === 'rank' || category === 'getting-started') return t <= 7 ? url(`ranks/${RANK_BY_TIER[t - 1]}`) : undefined
  if (category === 'title') return t <= 4 ? url(`title-tiers/tier-${t}`) : undefined
  return undefined
}

/** The inline drawing of an animated category's badge, with its animation marks. */
export function getRawIcon(category: string | null | undefined, tier: number | null | undefined): string | undefined {
  if (!isAnimatedCategory(category)) return undefined
  const raw = badges[`../assets/celebration/badges/${category}-${Number(tier)}.svg`]
  return raw === undefined ? undefined : markBadge(raw)
}

export function getTitleIconUrl(id: string | null | undefined): string | undefined {
  if (!id || !/^title-[a-z-]+$/.test(id)) return undefined
  return url(`titles/${TITLE_PICTURES[id] ?? id}`)
}

/** The rocket of a tier (0 or anything else: the plain one). */
export function rocketUrl(tier: number): string | undefined {
  return url(Number.isInteger(tier) && tier >= 1 && tier <= 5 ? `rockets/rocket-${tier}` : 'rockets/rocket')
}

export function glyphUrl(category: AnimatedCategory): string | undefined {
  return url(`glyphs/${category}`)
}

export function crownUrl(place: 1 | 2 | 3): string | undefined {
  return url(`crowns/${place === 1 ? 'gold' : place === 2 ? 'silver' : 'bronze'}`)
}

export function useAchievementIcons() {
  return { getIconUrl, getRawIcon, getTitleIconUrl, isAnimatedCategory }
}
