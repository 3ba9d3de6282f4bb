import { defineStore } from 'pinia'
import { apiFetch } from '@/lib/api'

export type Reaction = 'heart' | 'like' | 'fire'

// Reactions sent to a participant who has reached the celebrate phase.
export const useReactionStore = defineStore('reactionStore', () => {
  const react = (participantId: number | string, reaction: Reaction) =>
    apiFetch(`/api/v1/reaction/${participantId}`, { method: 'POST', body: { reaction } })
  return { react }
})
