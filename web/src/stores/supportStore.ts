import { defineStore } from 'pinia'
import { ref } from 'vue'
import { apiFetch } from '@/services/api'

export interface TicketReply {
  message: string
  created_at?: string
  user?: { name?: string | null } | null
}

/** A support ticket as the product API returns it. */
export interface Ticket {
  id: number
  reference_id: string
  type: string
  subject: string
  description: string
  status?: string | null
  created_at?: string
  images?: { image_path: string }[]
  replies?: TicketReply[]
}

// The user's support tickets.
export const useSupportStore = defineStore('supportStore', () => {
  const tickets = ref<Ticket[]>([])

  async function fetch(): Promise<Ticket[]> {
    const reply = await apiFetch<{ data: Ticket[] }>('/api/v1/support')
    tickets.value = Array.isArray(reply?.data) ? reply.data : []
    return tickets.value
  }

  async function get(reference: string): Promise<Ticket> {
    const reply = await apiFetch<{ data: Ticket }>(`/api/v1/support/${encodeURIComponent(reference)}`)
    return reply?.data
  }

  async function save(form: FormData): Promise<Ticket | undefined> {
    const reply = await apiFetch<{ meta?: Ticket }>('/api/v1/support', { method: 'POST', body: form })
    if (reply?.meta) tickets.value = [reply.meta, ...tickets.value]
    return reply?.meta
  }

  async function reply(reference: string, message: string): Promise<true> {
    await apiFetch(`/api/v1/support/${encodeURIComponent(reference)}/reply`, { method: 'POST', body: { message } })
    return true
  }

  return { tickets, fetch, get, save, reply }
})
