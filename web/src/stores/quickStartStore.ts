import { defineStore } from 'pinia'
import { ref } from 'vue'

export interface QuickStart {
  enable: boolean
  name: string
  type: string
  is_public: number
  duration: number
  collaborator: unknown[]
  website_blocker_enabled: boolean
  snooze_enabled: boolean
}

export const useQuickStartStore = defineStore('quickStartStore', () => {
  const settings = ref<QuickStart | null>(null)
  const load = (value: QuickStart | undefined) => (settings.value = value ?? null)
  return { settings, load }
})
