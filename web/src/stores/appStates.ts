import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { apiFetch, setTokenSource } from '@/services/api'
import { windowLabel } from '@/platform'

export type User = Record<string, any>
export interface Organization {
  id: number | string
  name: string
  uuid?: string
  [key: string]: unknown
}

export const useAppStates = defineStore('appStates', () => {
  const user = ref<User>({})
  const organization = ref<Partial<Organization>>({})
  const token = ref('')
  const isAuthenticating = ref(false)
  const handled = ref(false)
  const isExchangingToken = ref(false)
  const isSyncing = ref(false)
  const navLabel = ref('default')
  const isFullScreen = ref(false)
  // The label is known from the start, so a page shown while the start-up steps still run (the
  // permission page) has the main window's title bar from its first frame.
  const isMainWindow = ref(windowLabel() === 'main')
  const isResizing = ref(false)
  const toasterPosition = ref<'bottom-right' | 'top-right'>('bottom-right')
  const miniStateExpanded = ref('none')
  const isPresenceEnabled = ref(false)
  const isBlockerEnabled = ref(false)
  const updateProgress = ref(0)
  const savedBlockerPreset = ref('preset')
  const isFreshStart = ref(true)
  const platform = ref('win32')
  const clockOffset = ref(0)

  const isLoggedIn = computed(() => Object.keys(user.value ?? {}).length > 0)
  const userOrg = computed<Organization[]>(() => user.value?.organizations ?? [])

  setTokenSource(() => token.value)

  function setUserValue(value: User = {}) {
    user.value = value
  }
  function setAuthToken(value: string) {
    token.value = value ?? ''
  }
  function setOrgValue(value: Partial<Organization> = {}) {
    organization.value = value
  }

  /** Reports the user's organizations to the product API. */
  async function snyc(): Promise<true> {
    isSyncing.value = true
    try {
      await apiFetch('/api/v1/user/sync', {
        method: 'POST',
        body: { orgs: userOrg.value.map((o) => ({ id: o.id, name: o.name })) },
      })
    } catch {
      window.alert('something went wrong on user sync, reload and try again.')
      throw false
    }
    isSyncing.value = false
    return true
  }

  return {
    user, organization, token, isAuthenticating, handled, isExchangingToken, isSyncing, navLabel,
    isFullScreen, isMainWindow, isResizing, toasterPosition, miniStateExpanded, isPresenceEnabled,
    isBlockerEnabled, updateProgress, savedBlockerPreset, isFreshStart, platform, clockOffset,
    isLoggedIn, userOrg, setUserValue, setAuthToken, setOrgValue, snyc,
  }
})
