// The score and task calls the celebration and the mini window make, typed as the focus session's
// stores answer them. They stand in for those stores until the session page lands beside them.
import { ref } from 'vue'
import { apiFetch } from '@/lib/api'
import type { PresenceRecord } from '@/stores/presenceStore'

export interface SessionTask {
  id: number
  context: string
  is_completed: boolean | number
  source?: string | null
  is_old_task?: boolean
  [key: string]: unknown
}

export interface ScoreSummary {
  task_completed: number
  task_committed: number
  presence_score: number
  target_score: number
  points: number
  tasks: SessionTask[]
}

/** One participation's entry of the stored `presences` list. */
export interface PresenceEntry {
  pSessionId: number
  presence: PresenceRecord
  attackIndex: number
  celebrateIndex?: number
}

const put = (path: string, body?: unknown) => apiFetch(path, { method: 'PUT', ...(body === undefined ? {} : { body }) })

export const scoreCalls = {
  summary: (pid: number | string) => apiFetch<{ data: ScoreSummary }>(`/api/v1/scores/${pid}/summary`),
  complete: (pid: number | string) => put(`/api/v1/scores/${pid}/complete`),
  setActual: (pid: number | string, score: number) => put(`/api/v1/scores/${pid}/actual`, { score }),
  savePresenceData: (pid: number | string, data: PresenceEntry) => put(`/api/v1/scores/${pid}/data`, { data }),
  updatePhase: (pid: number | string, phase: 'attack' | 'celebrate') => put(`/api/v1/scores/${pid}/phase`, { phase }),
}

export const taskCalls = {
  /** The user's tasks of one session. */
  userTasks: async (sessionId: number | string) =>
    (await apiFetch<{ data: SessionTask[] }>(`/api/v1/sessions/${sessionId}/tasks`, { query: { scope: 'user' } }))?.data ?? [],
  update: (id: number, body: { is_completed?: boolean; context?: string }) => put(`/api/v1/tasks/${id}`, body),
}

/** The user's tasks of the open session, as the mini window shows them. */
export const userTasks = ref<SessionTask[]>([])

export async function fetchUserTasks(sessionId: number | string): Promise<void> {
  userTasks.value = await taskCalls.userTasks(sessionId)
}
