import { defineStore } from 'pinia'
import { ref } from 'vue'
import { apiFetch } from '@/services/api'

export const useSettingStore = defineStore('settingStore', () => {
  const activeDevice = ref('')
  const isPermissionInitiated = ref(false)
  const fetchWebsites = () => apiFetch('/api/v1/settings/web-blocker')
  return { activeDevice, isPermissionInitiated, fetchWebsites }
})
