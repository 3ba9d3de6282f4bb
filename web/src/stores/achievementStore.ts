import { defineStore } from 'pinia'
import { onMounted, ref } from 'vue'
import { apiFetch } from '@/services/api'
import {
  normaliseAchievement, normaliseCategory, type Achievement, type AchievementStats, type UnlockEvent,
} from '@/lib/achievements'

export interface UnlockNotifier {
  show(event: UnlockEvent): void
}

const initialStats = (): AchievementStats => ({
  total_achievements: 0, unlocked_count: 0, overall_progress: 0, total_badges: 0, badges_earned: 0,
})

// The user's achievements, and the unlocks announced while the program runs: each one shown by
// the root's pop-up, one after the other.
export const useAchievementStore = defineStore('achievementStore', () => {
  const achievements = ref<Achievement[]>([])
  const stats = ref<AchievementStats>(initialStats())
  const isLoading = ref(false)
  const hasLoaded = ref(false)
  const unlockQueue = ref<UnlockEvent[]>([])
  let notifier: UnlockNotifier | null = null
  // An unlock is announced and counted once, however often the channel delivers it.
  const announced = new Set<string>()

  async function fetch() {
    isLoading.value = true
    try {
      const reply = await apiFetch<{ data?: { achievements?: unknown[]; stats?: AchievementStats } | unknown[] }>('/api/v1/user/achievements')
      const data = reply?.data
      const list = Array.isArray(data) ? data : Array.isArray(data?.achievements) ? data.achievements : []
      achievements.value = list.map((a) => normaliseAchievement(a as Record<string, unknown>))
      if (data && !Array.isArray(data) && data.stats) stats.value = data.stats
      return reply
    } finally {
      isLoading.value = false
      hasLoaded.value = true
    }
  }

  function setUnlockNotifyRef(n: UnlockNotifier | null) {
    notifier = n
  }

  function queueUnlock(event: UnlockEvent) {
    if (!event || event.id === undefined || event.id === null) return
    const key = String(event.id)
    if (announced.has(key)) return
    announced.add(key)
    unlockQueue.value.push({ ...event, category: normaliseCategory(event.category) })
    processUnlockQueue()
  }

  function processUnlockQueue() {
    if (!unlockQueue.value.length || !notifier) return
    const event = unlockQueue.value.shift() as UnlockEvent
    const known = achievements.value.find((a) => String(a.id) === String(event.id))
    // One the list already shows unlocked was counted by the server's figures.
    if (!known?.unlocked) {
      stats.value.unlocked_count += 1
      if (event.has_badge) stats.value.badges_earned += 1
    }
    if (known) {
      known.unlocked = true
      known.unlockedAt = event.unlocked_at || new Date().toISOString()
    }
    notifier.show(event)
  }

  return { achievements, stats, isLoading, hasLoaded, unlockQueue, fetch, setUnlockNotifyRef, queueUnlock, processUnlockQueue }
})

/** Fetches the achievements when a view is created; `settled` once that has ended either way. */
export function useAchievementList() {
  const store = useAchievementStore()
  const settled = ref(false)
  onMounted(async () => {
    try {
      await store.fetch()
    } catch (e) {
      console.error('[achievements]', e)
    } finally {
      settled.value = true
    }
  })
  return { store, settled }
}
