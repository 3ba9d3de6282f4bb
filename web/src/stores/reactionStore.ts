import { defineStore } from 'pinia'
import { ref } from 'vue'
import { apiFetch } from '@/services/api'

export type Reaction = 'heart' | 'like' | 'fire'

// Reactions sent to a participant who has reached the celebrate phase. The marks of what was
// sent ("participant:reaction") last for the visit of the session page, whichever of its tabs is
// shown; the page forgets them when it is entered again.
export const useReactionStore = defineStore('reactionStore', () => {
  const sent = ref(new Set<string>())
  const react = (participantId: number | string, reaction: Reaction) => {
    sent.value = new Set([...sent.value, `${participantId}:${reaction}`])
    return apiFetch(`/api/v1/reaction/${participantId}`, { method: 'POST', body: { reaction } })
  }
  const wasSent = (participantId: number | string, reaction: Reaction) => sent.value.has(`${participantId}:${reaction}`)
  const forgetSent = () => (sent.value = new Set())
  return { react, wasSent, forgetSent }
})
