import { defineStore } from 'pinia'
import { ref } from 'vue'
import { apiFetch } from '@/services/api'
import type { PresenceRecord } from '@/types/presence'

/** One participation of the user, as the history lists it. */
export interface HistoryRow {
  date: string
  type: string
  duration: string | number
  ffs: number
  presence: number
  participant_id: number
  joined_at: string
  time_end: string
  presence_data: PresenceRecord
  [key: string]: unknown
}

export interface HistoryMeta {
  pagination?: { current_page: number; total: number; per_page?: number; last_page?: number }
  [key: string]: unknown
}

export interface HistoryReply {
  data: HistoryRow[]
  meta: HistoryMeta
}

// The user's session history, one page at a time.
export const useHistoryStore = defineStore('historyStore', () => {
  const histories = ref<HistoryRow[]>([])
  const history_meta = ref<HistoryMeta>({})

  async function fetch(page = 1, per_page = 5): Promise<HistoryReply> {
    const reply = await apiFetch<HistoryReply>('/api/v1/history', { query: { page, per_page } })
    histories.value = Array.isArray(reply?.data) ? reply.data : []
    history_meta.value = reply?.meta ?? {}
    return reply
  }

  return { histories, history_meta, fetch }
})
