import { defineStore } from 'pinia'
import { ref } from 'vue'
import { apiFetch } from '@/services/api'
import type { Task } from '@/types/task'

export type TaskScope = 'user' | 'session'

// The tasks of one session: the user's own and those of every participant.
export const useSessionTaskStore = defineStore('sessionTaskStore', () => {
  const userTasks = ref<Task[]>([])
  const sessionTask = ref<Task[]>([])

  async function fetch(sessionId: number | string, scope: TaskScope = 'user') {
    const reply = await apiFetch<{ data: Task[] }>(`/api/v1/sessions/${sessionId}/tasks`, { query: { scope } })
    const list = Array.isArray(reply?.data) ? reply.data : []
    if (scope === 'user') userTasks.value = list
    else sessionTask.value = list
    return reply
  }

  const save = (sessionId: number | string, ids: number[]) =>
    apiFetch(`/api/v1/sessions/${sessionId}/tasks`, { method: 'POST', body: { id: ids } })

  async function destroy(taskId: number) {
    const reply = await apiFetch(`/api/v1/tasks/${taskId}`, { method: 'DELETE' })
    userTasks.value = userTasks.value.filter((t) => t.id !== taskId)
    return reply
  }

  /** A completion reported by the realtime channel or the mini window. */
  function markCompleted(id: number, completed: boolean) {
    for (const list of [userTasks.value, sessionTask.value]) {
      const task = list.find((t) => t.id === id)
      if (task) task.is_completed = completed
    }
  }

  return { userTasks, sessionTask, fetch, save, destroy, markCompleted }
})
