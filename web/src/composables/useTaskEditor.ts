// The editing state of a task list: the one-line editor for a new or changed task, and deleting
// after a confirmation. Each list says how a task is added, changed and deleted; the outcome is
// told with a success toast, a refusal only in the console (the lists stay as they were).
import { ref, type Ref } from 'vue'
import { toast } from '@/composables/toast'
import type { Task } from '@/types/task'

export interface TaskActions {
  add(context: string): Promise<unknown>
  change(id: number, context: string): Promise<unknown>
  remove(id: number): Promise<unknown>
}

/** What the editor asks of the confirmation dialog before a task is deleted. */
export interface DeleteConfirmation {
  show(id?: unknown): void
  close(): void
  loadOn(): void
  loadOff(): void
}

export function useTaskEditor(where: string, actions: TaskActions, confirm: Ref<DeleteConfirmation | undefined>) {
  const text = ref('')
  const formShown = ref(false)
  const editing = ref(false)
  const saving = ref(false)
  const activeId = ref<number | null>(null)

  function openAdd() {
    editing.value = false
    activeId.value = null
    text.value = ''
    formShown.value = true
  }
  function openEdit(task: Task) {
    formShown.value = true
    editing.value = true
    activeId.value = task.id
    text.value = task.context
  }
  function cancel() {
    formShown.value = false
    editing.value = false
    activeId.value = null
    text.value = ''
  }

  async function save() {
    const context = text.value.trim()
    if (!context || saving.value) return
    saving.value = true
    try {
      if (editing.value && activeId.value !== null) {
        await actions.change(activeId.value, context)
        toast.success('Task has been updated.')
      } else {
        await actions.add(context)
        toast.success('Task has been added.')
      }
      cancel()
    } catch (e) {
      console.error(`[${where}] save task:`, e)
    } finally {
      saving.value = false
    }
  }

  async function destroy(id: unknown) {
    confirm.value?.loadOn()
    try {
      await actions.remove(id as number)
      toast.success('Task has been deleted.')
      confirm.value?.close()
    } catch (e) {
      console.error(`[${where}] delete task:`, e)
    } finally {
      confirm.value?.loadOff()
    }
  }

  const askDelete = (task: Task) => confirm.value?.show(task.id)

  return { text, formShown, editing, saving, activeId, openAdd, openEdit, cancel, save, destroy, askDelete }
}
