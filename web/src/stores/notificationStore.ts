import { defineStore } from 'pinia'
import { ref } from 'vue'
import { apiFetch } from '@/services/api'
import { useAppStates } from './appStates'

export const MAX_NOTIFICATIONS = 5

export const useNotificationStore = defineStore('notificationStore', () => {
  const notifications = ref<any[]>([])

  /** Replaces the list; a failure keeps the old list and rejects so the caller can say so. */
  async function fetch() {
    const path = useAppStates().isLoggedIn ? '/api/v1/notifications' : '/api/v1/announcement'
    const reply = await apiFetch(path)
    notifications.value = reply?.data ?? []
    return notifications.value
  }

  function insert(notification: any) {
    notifications.value = [notification, ...notifications.value].slice(0, MAX_NOTIFICATIONS)
  }

  return { notifications, fetch, insert }
})
