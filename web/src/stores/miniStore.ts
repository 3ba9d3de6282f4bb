import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { Participant } from './sessionParticipant'

export type MiniTab = 'timer' | 'music' | 'tasks'

// The mini window's own state: its tab, the participants the main window forwards, and which
// panels are unfolded.
export const useMiniStore = defineStore('miniStore', () => {
  const activeTab = ref<MiniTab>('timer')
  const participants = ref<Participant[]>([])
  const isMusicExpanded = ref(false)
  const isParticipantExpanded = ref(false)
  return { activeTab, participants, isMusicExpanded, isParticipantExpanded }
})
