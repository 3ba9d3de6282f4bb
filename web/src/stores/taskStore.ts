import { defineStore } from 'pinia'
import { ref } from 'vue'
import { apiFetch } from '@/services/api'
import type { NewTask, Task } from '@/types/task'
import { useSessionTaskStore } from './sessionTaskStore'

/**
 * Merges imported tasks into a list: a task with the same origin (`source` and `source_id`)
 * takes the new text; the others go first, in the reply's order.
 */
export function mergeImported(list: Task[], imported: Task[]): Task[] {
  const merged = [...list]
  const added: Task[] = []
  for (const task of imported) {
    const same = merged.find(
      (t) => t.source && t.source === task.source && t.source_id != null && String(t.source_id) === String(task.source_id),
    )
    if (same) same.context = task.context
    else added.push(task)
  }
  return [...added, ...merged]
}

// All tasks of the signed-in user.
export const useTaskStore = defineStore('taskStore', () => {
  const tasks = ref<Task[]>([])

  async function fetch() {
    const reply = await apiFetch<{ data: Task[] }>('/api/v1/tasks')
    tasks.value = Array.isArray(reply?.data) ? reply.data : []
    return reply
  }

  async function save(body: { context: string; session_id?: number | string }) {
    const reply = await apiFetch<{ data: Task }>('/api/v1/tasks', { method: 'POST', body })
    const task = reply?.data
    if (task) {
      if (body.session_id !== undefined) useSessionTaskStore().userTasks.unshift(task)
      else tasks.value.unshift(task)
    }
    return reply
  }

  async function update(id: number, body: { is_completed?: boolean; context?: string }) {
    const reply = await apiFetch(`/api/v1/tasks/${id}`, { method: 'PUT', body })
    const task = tasks.value.find((t) => t.id === id)
    if (task) {
      if (body.is_completed !== undefined) task.is_completed = body.is_completed
      if (body.context !== undefined) task.context = body.context
    }
    return reply
  }

  async function destroy(id: number) {
    const reply = await apiFetch(`/api/v1/tasks/${id}`, { method: 'DELETE' })
    tasks.value = tasks.value.filter((t) => t.id !== id)
    return reply
  }

  /** Adds imported tasks; given a session, they are also that session's tasks. */
  async function bulkStore(list: NewTask[], sessionId?: number | string) {
    const inSession = sessionId !== undefined
    const body = { tasks: list, ...(inSession ? { session_id: sessionId } : {}) }
    const reply = await apiFetch<{ data: Task[] }>('/api/v1/tasks/bulk', { method: 'POST', body })
    const returned = Array.isArray(reply?.data) ? reply.data : []
    tasks.value = mergeImported(tasks.value, returned)
    if (inSession) {
      const sessionTasks = useSessionTaskStore()
      sessionTasks.userTasks = mergeImported(sessionTasks.userTasks, returned)
    }
    return reply
  }

  return { tasks, fetch, save, update, destroy, bulkStore }
})
