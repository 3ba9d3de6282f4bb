import { defineStore } from 'pinia'
import { ref } from 'vue'
import type { QuickStart, QuickStartForm } from '@/types/quickStart'

const initialForm = (): QuickStartForm => ({
  name: '',
  type: 'drop-in',
  is_public: true,
  duration: 60,
  collaborator: [],
  website_blocker_enabled: false,
  snooze_enabled: false,
})

// The user's quick-start settings, loaded at start from `quick_start`; the settings dialog edits them.
export const useQuickStartStore = defineStore('quickStartStore', () => {
  const enabled = ref(false)
  const formModel = ref<QuickStartForm>(initialForm())

  /** Takes the stored settings; a missing or partial object keeps the form's values where it says nothing. */
  function load(value: Partial<QuickStart> | null | undefined) {
    if (!value || typeof value !== 'object') return
    enabled.value = !!value.enable
    const form = formModel.value
    if (typeof value.name === 'string') form.name = value.name
    if (value.type === 'drop-in' || value.type === 'standard') form.type = value.type
    if (typeof value.duration === 'number') form.duration = value.duration
    if (Array.isArray(value.collaborator)) form.collaborator = [...value.collaborator]
    form.website_blocker_enabled = !!value.website_blocker_enabled
    form.snooze_enabled = !!value.snooze_enabled
    form.is_public = Number(value.is_public) === 1
  }

  return { enabled, formModel, load }
})
