// Pieces of other areas that the dashboard and the settings show. Each one here is a stand-in
// until that area's own piece is in the product; the dashboard then imports the real one instead.
import { defineComponent, h, reactive } from 'vue'
import { apiFetch } from '@/lib/api'

/** The rank picture of a level tier, when the badge art is in. */
export const rankPicture = (_tier: number): string | undefined => undefined

/** The picture of a title by its id, when the title art is in. */
export const titlePicture = (_id: string | null | undefined): string | undefined => undefined

/** Stands in for the badge overview tab. */
export const AchievementsTab = defineComponent({
  name: 'AchievementsTabPending',
  setup: () => () => h('div', { class: 'pending-piece' }, 'Badges appear here.'),
})

export { default as DataTable } from './DataTable.vue'
export { default as MusicLibrary } from './MusicLibrary.vue'

/** The number of achievements the user has earned, as the ranking keeps it. */
export const achievementsEarned = reactive({ value: undefined as number | undefined, loading: false })

export async function fetchAchievementEarned(): Promise<void> {
  achievementsEarned.loading = true
  try {
    const reply = await apiFetch('/api/v1/ranking/achievement_earned')
    achievementsEarned.value = Number(reply?.data?.achievement_earned ?? 0)
  } catch (e) {
    console.error('[fetchAchievementEarned]', e)
  } finally {
    achievementsEarned.loading = false
  }
}
