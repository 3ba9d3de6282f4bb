// The achievements page's list by category, and within a category by badge tier.
import { computed, type Ref } from 'vue'
import type { Achievement } from '@/lib/achievements'

export interface CategoryGroup {
  category: string
  achievements: Achievement[]
  tiers: { tier: number; items: Achievement[] }[]
}

/** Categories in the order they first appear; achievements in the server's order. */
export function groupAchievements(list: Achievement[]): CategoryGroup[] {
  const groups = new Map<string, Achievement[]>()
  for (const a of list) groups.set(a.category, [...(groups.get(a.category) ?? []), a])
  return [...groups].map(([category, achievements]) => {
    const tiers = new Map<number, Achievement[]>()
    for (const a of achievements) tiers.set(a.badgeTier ?? 0, [...(tiers.get(a.badgeTier ?? 0) ?? []), a])
    return {
      category,
      achievements,
      tiers: [...tiers]
        .sort(([x], [y]) => x - y)
        .map(([tier, items]) => ({ tier, items: [...items].sort((x, y) => (x.target ?? 0) - (y.target ?? 0)) })),
    }
  })
}

export function useAchievementGrouping(list: Ref<Achievement[]>) {
  const groups = computed(() => groupAchievements(list.value))
  const byCategory = computed(() => new Map(groups.value.map((g) => [g.category, g])))
  return { groups, byCategory }
}
