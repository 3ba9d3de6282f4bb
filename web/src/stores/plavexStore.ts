import { defineStore } from 'pinia'
import { ref } from 'vue'
import { apiFetch } from '@/services/api'
import { services } from '@/services/config'
import { useAppStates } from './appStates'
import { openStore } from '@/services/storage'

export type Frequency = 'daily' | 'weekly'

export const usePlavexStore = defineStore('plavexStore', () => {
  const isPlavexEnabled = ref(false)
  const isPlavexReady = ref(false)
  const orgIsNotSync = ref(false)
  // Whether the last sync of this window reached the user's OKR account: until one has, the
  // organisation's sync state (`orgIsNotSync`) says nothing yet.
  const accountReached = ref(false)
  let plavexUserId: number | undefined
  let orgUuid: string | undefined

  const headers = (withOrg: boolean): Record<string, string> => ({
    Accept: 'application/json',
    Authorization: `Bearer ${useAppStates().token}`,
    ...(withOrg ? { Organizationuuid: orgUuid ?? '' } : {}),
  })

  /** Finds the stored organization in the OKR account. Never rejects. */
  async function sync(): Promise<boolean> {
    try {
      const store = await openStore()
      const organization = await store.get('organization')
      try {
        const reply = await apiFetch('/api/user', { headers: headers(false) }, services().plavexApi)
        plavexUserId = reply?.data?.user_id
        isPlavexReady.value = true
        accountReached.value = true
        await store.set('plavex_ready', true)
        if (organization && typeof organization === 'object') {
          const match = (reply?.data?.organizations ?? []).find(
            (o: any) => Number(o.kestrune_id) === Number(organization.id),
          )
          if (match) {
            orgUuid = match.uuid
            await store.set('organization', { ...organization, uuid: match.uuid })
            orgIsNotSync.value = false
          } else {
            orgIsNotSync.value = true
          }
        }
        await store.save()
        return true
      } catch (e: any) {
        accountReached.value = false
        if (e?.status === 401 || e?.statusCode === 401) {
          isPlavexReady.value = false
          isPlavexEnabled.value = false
          await store.set('plavex_enabled', false)
          await store.set('plavex_ready', false)
          await store.save()
        }
        return false
      }
    } catch {
      return false
    }
  }

  const fetchHuddles = () =>
    apiFetch('/api/huddles', { query: { user_id: plavexUserId }, headers: headers(true) }, services().plavexApi)

  function fetchTasks(huddleId: number, date: string | [string, string], frequency: Frequency) {
    const query: Record<string, any> = { huddle_id: huddleId, user_id: plavexUserId, eager_loads: ['task.assignee'] }
    if (frequency === 'daily') query.priority_date = Array.isArray(date) ? date[0] : date
    if (frequency === 'weekly') {
      query.or_earlier_priority_date = Array.isArray(date) ? date[1] : date
      query.by_week = true
    }
    return apiFetch('/api/task_priorities', { query, headers: headers(true) }, services().plavexApi)
  }

  return { isPlavexEnabled, isPlavexReady, orgIsNotSync, accountReached, sync, fetchHuddles, fetchTasks }
})
