import { defineStore } from 'pinia'
import { apiFetch } from '@/lib/api'
import type { PresenceRecord } from './presenceStore'

export interface PresenceDataReply {
  data: {
    presence_data: PresenceRecord
    session: Record<string, any>
    tasks: { id: number; context: string; is_completed: boolean | number }[]
  }
}

// A participation's scores on the product API, keyed by the participation id.
export const useScoreStore = defineStore('scoreStore', () => {
  const getPresenceData = (pid: number | string) => apiFetch<PresenceDataReply>(`/api/v1/scores/${pid}/data`)
  return { getPresenceData }
})
