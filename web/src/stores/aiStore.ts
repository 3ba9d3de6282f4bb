import { defineStore } from 'pinia'
import { ref } from 'vue'
import { loadStore } from '@/platform'

export const useAiStore = defineStore('aiStore', () => {
  const aiEnabled = ref(false)
  const inExecution = ref(false)
  async function initialize() {
    const store = await loadStore({ autoSave: false })
    aiEnabled.value = (await store.get('ai_enabled')) === true
  }
  return { aiEnabled, inExecution, initialize }
})
