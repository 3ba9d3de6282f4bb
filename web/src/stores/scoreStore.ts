import { defineStore } from 'pinia'
import { apiFetch } from '@/services/api'
import type { PresenceRecord } from '@/types/presence'

export type ScorePhase = 'attack' | 'celebrate'

/** A participation's stored presence: its record and the slot indexes of the phase changes. */
export interface PresenceEntry {
  pSessionId: number
  presence: PresenceRecord
  attackIndex: number
  celebrateIndex?: number
}

export interface PresenceDataReply {
  data: {
    presence_data: PresenceRecord
    session: Record<string, any>
    tasks: { id: number; context: string; is_completed: boolean | number }[]
  }
}

export interface ScoreSummary {
  task_completed: number
  task_committed: number
  presence_score: number
  target_score: number
  points: number
  tasks: { id: number; context: string; is_completed: boolean | number }[]
}

// A participation's scores on the product API, keyed by the participation id.
export const useScoreStore = defineStore('scoreStore', () => {
  const path = (pid: number | string, what: string) => `/api/v1/scores/${pid}/${what}`
  const put = (pid: number | string, what: string, body?: unknown) =>
    apiFetch(path(pid, what), { method: 'PUT', ...(body === undefined ? {} : { body }) })

  const setTarget = (pid: number | string, score: number) => put(pid, 'target', { score })
  const updatePhase = (pid: number | string, phase: ScorePhase) => put(pid, 'phase', { phase })
  const updatePresence = (pid: number | string, score: number) => put(pid, 'presence', { score })
  const savePresenceData = (pid: number | string, data: PresenceEntry) => put(pid, 'data', { data })
  const getPresenceData = (pid: number | string) => apiFetch<PresenceDataReply>(path(pid, 'data'))
  const summary = (pid: number | string) => apiFetch<{ data: ScoreSummary }>(path(pid, 'summary'))
  const complete = (pid: number | string) => put(pid, 'complete')
  const setActual = (pid: number | string, score: number) => put(pid, 'actual', { score })

  return { setTarget, updatePhase, updatePresence, savePresenceData, getPresenceData, summary, complete, setActual }
})
