import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { PresenceRecord } from '@/types/presence'

// The presence record of the open participation and how far it has been filled. The focus
// session page's tracking writes it; the presence bar and the recap read it.
export const usePresenceStore = defineStore('presenceStore', () => {
  const index = ref(0)
  const attackIndex = ref(0)
  const totalIndex = ref(0)
  const data = ref<PresenceRecord>([])
  const isSaving = ref(false)
  return { index, attackIndex, totalIndex, data, isSaving }
})
