import { defineStore } from 'pinia'
import { ref } from 'vue'
import { apiFetch, refusalStatus } from '@/services/api'
import { useAppStates } from './appStates'

/** Runs a request and replaces any rejection by the store's own short text. */
async function orFail<T>(request: Promise<T>, text: string): Promise<T> {
  try {
    return await request
  } catch {
    throw text
  }
}

/** What `whoami` rejects with when the product API refuses the stored sign-in (401). */
export const SIGN_IN_REFUSED = 'sign-in refused'

export const useUserStore = defineStore('userStore', () => {
  const phase = ref(0)
  const vlmUId = ref(0)
  const vlmUser = ref<Record<string, any>>({})
  const vlmUserMeta = ref<Record<string, any>>({})
  const titles = ref<any[]>([])
  const equippedTitle = ref<any>(null)

  async function whoami() {
    const reply = await apiFetch('/api/v1/user').catch((e) => {
      throw refusalStatus(e) === 401 ? SIGN_IN_REFUSED : 'failed to connect to server'
    })
    vlmUId.value = reply?.data?.user_id ?? 0
    vlmUser.value = reply?.data ?? {}
    vlmUserMeta.value = reply?.meta ?? {}
    return reply
  }

  async function fetchRanking() {
    const orgId = useAppStates().organization?.id
    if (orgId === undefined || orgId === null || orgId === '') return null
    const reply = await orFail(apiFetch(`/api/v1/user/ranking?org_id=${orgId}`), 'failed to fetch user ranking')
    vlmUser.value = { ...vlmUser.value, ...(reply?.data ?? {}) }
    return reply
  }

  async function updateProfileInfo(form: Record<string, any>) {
    await orFail(apiFetch('/api/v1/user/profile', { method: 'POST', body: form }), 'failed to update profile')
    vlmUser.value = { ...vlmUser.value, timezone: form.timezone }
    return true
  }

  async function uploadAvatar(file: Blob) {
    const form = new FormData()
    form.append('image', file)
    const reply = await orFail(apiFetch('/api/v1/user/profile/avatar', { method: 'POST', body: form }), 'failed to upload avatar')
    const avatar = reply?.url ?? reply?.data?.url ?? reply?.data?.avatar
    if (avatar) vlmUser.value = { ...vlmUser.value, avatar }
    return reply
  }

  async function deleteAvatar() {
    const reply = await orFail(apiFetch('/api/v1/user/profile/avatar', { method: 'DELETE' }), 'failed to delete avatar')
    vlmUser.value = { ...vlmUser.value, avatar: null }
    return reply
  }

  async function fetchTitles() {
    const reply = await orFail(apiFetch('/api/v1/user/titles'), 'failed to fetch titles')
    titles.value = reply?.data?.titles ?? []
    equippedTitle.value = reply?.data?.equipped_title ?? null
    return reply?.data
  }

  async function equipTitle(titleId: string | number) {
    const reply = await orFail(apiFetch('/api/v1/user/titles', { method: 'PUT', body: { title_id: titleId } }), 'failed to equip title')
    equippedTitle.value = titles.value.find((t) => t.id === titleId) ?? null
    return reply
  }

  async function unequipTitle() {
    const reply = await orFail(apiFetch('/api/v1/user/titles', { method: 'DELETE' }), 'failed to unequip title')
    equippedTitle.value = null
    return reply
  }

  return {
    phase, vlmUId, vlmUser, vlmUserMeta, titles, equippedTitle,
    whoami, fetchRanking, updateProfileInfo, uploadAvatar, deleteAvatar, fetchTitles, equipTitle, unequipTitle,
  }
})
