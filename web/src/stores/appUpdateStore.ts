import { defineStore } from 'pinia'
import { ref } from 'vue'

export const useAppUpdateStore = defineStore('appUpdateStore', () => {
  const isChecking = ref(false)
  const pendingVersion = ref<string | null>(null)
  const lastCheckedAt = ref(0)
  return {
    isChecking,
    pendingVersion,
    lastCheckedAt,
    setChecking: (v: boolean) => (isChecking.value = v),
    setPendingVersion: (v: string | null) => (pendingVersion.value = v),
    setLastCheckedAt: (v: number) => (lastCheckedAt.value = v),
  }
})
