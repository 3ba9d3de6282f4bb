import { defineStore } from 'pinia'
import { ref } from 'vue'

// The window's session list; the fields the root component and the update checker read.
export const useSessionStore = defineStore('sessionStore', () => {
  const active_session = ref<{ active_session_id?: number | null } | null>(null)
  return { active_session }
})
