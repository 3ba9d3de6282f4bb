import { defineStore } from 'pinia'
import { ref } from 'vue'

export interface UnlockNotifier {
  show(achievement: unknown): void
}

export const useAchievementStore = defineStore('achievementStore', () => {
  const queue = ref<unknown[]>([])
  let notifier: UnlockNotifier | null = null
  function setUnlockNotifyRef(n: UnlockNotifier | null) {
    notifier = n
    flush()
  }
  function flush() {
    while (notifier && queue.value.length) notifier.show(queue.value.shift())
  }
  function queueUnlock(achievement: unknown) {
    queue.value.push(achievement)
    flush()
  }
  return { queue, setUnlockNotifyRef, queueUnlock }
})
