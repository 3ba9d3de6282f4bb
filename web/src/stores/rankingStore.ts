import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { apiFetch } from '@/services/api'
import { podiumOrder, type Paging, type RankingRow, type RankingType } from '@/lib/ranking'

export type RankingPeriod = 'week' | 'month' | 'all_time' | 'custom'

interface RankingReply {
  data?: RankingRow[] | { data?: RankingRow[] }
  meta?: { pagination?: Paging; ranking?: RankingRow; user_ranking?: RankingRow }
  pagination?: Paging
}

// The organization's leaderboard: the page last loaded, the user's own row and the top three,
// which stay on the podium while later pages are shown.
export const useRankingStore = defineStore('rankingStore', () => {
  const rankings = ref<RankingRow[]>([])
  const myRankEntry = ref<RankingRow | null>(null)
  const meta = ref({ current_page: 1, last_page: 1, per_page: 10, total: 0 })
  const pagination = ref<Paging>({ current_page: 1, per_page: 8, total: 0, last_page: 1 })
  const isLoading = ref(false)
  const activeFilter = ref<RankingType>('sessions')
  const activePeriod = ref<RankingPeriod>('all_time')
  // The month ("YYYY-MM") of the period "custom": kept with the period, so that a later visit
  // shows the month that was chosen, under its name.
  const customMonth = ref<string | null>(null)
  const keptTop = ref<RankingRow[]>([])
  const achievementEarned = ref<number | null>(null)
  const isLoadingAchievements = ref(false)

  const firstPage = computed(() => pagination.value.current_page === 1)
  const top3 = computed(() => (firstPage.value ? rankings.value.slice(0, 3) : keptTop.value))
  const rest = computed(() => (firstPage.value ? rankings.value.slice(3) : rankings.value))
  const podium = computed(() => podiumOrder(top3.value))

  async function fetch(
    type: RankingType = activeFilter.value,
    period: RankingPeriod = activePeriod.value,
    page = 1,
    org_id?: number | string,
    date?: string,
  ) {
    isLoading.value = true
    activeFilter.value = type
    activePeriod.value = period
    try {
      const query: Record<string, string | number> = { type, period, page }
      if (org_id !== undefined && org_id !== null && org_id !== '') query.org_id = org_id
      if (date) query.date = date
      const reply = await apiFetch<RankingReply>('/api/v1/ranking', { query })
      const data = reply?.data
      const rows = Array.isArray(data) ? data : Array.isArray(data?.data) ? data.data : []
      rankings.value = rows
      const paging = reply?.meta?.pagination ?? reply?.pagination
      if (paging) {
        pagination.value = paging
        meta.value = {
          current_page: paging.current_page,
          last_page: paging.last_page,
          per_page: paging.per_page,
          total: paging.total,
        }
      }
      myRankEntry.value = reply?.meta?.ranking ?? reply?.meta?.user_ranking ?? null
      if (pagination.value.current_page === 1 && rows.length) keptTop.value = rows.slice(0, 3)
      return reply
    } finally {
      isLoading.value = false
    }
  }

  async function fetchAchievementEarned() {
    isLoadingAchievements.value = true
    try {
      const reply = await apiFetch<{ data?: { achievement_earned?: number } }>('/api/v1/ranking/achievement_earned')
      achievementEarned.value = reply?.data?.achievement_earned ?? 0
      return reply
    } finally {
      isLoadingAchievements.value = false
    }
  }

  return {
    rankings, myRankEntry, meta, pagination, isLoading, activeFilter, activePeriod, customMonth, achievementEarned,
    isLoadingAchievements, top3, rest, podiumOrder: podium, fetch, fetchAchievementEarned,
  }
})
