import { defineStore } from 'pinia'
import { ref } from 'vue'
import { apiFetch } from '@/services/api'
import { aiAsk, aiGenerateInsights, testModel, type Insight } from '@/platform/commands'
import type { Model } from '@/types/model'
import { openStore } from '@/services/storage'

export interface ModelList {
  status?: string
  data?: Model[]
}

// The local coach's on/off state for the pages and the insights of the dashboard.
export const useAiStore = defineStore('aiStore', () => {
  const aiEnabled = ref(false)
  const inExecution = ref(false)
  const insights = ref<Insight[]>([])
  const isLoadingInsights = ref(false)

  async function initialize() {
    const store = await openStore()
    aiEnabled.value = !!(await store.get('ai_enabled'))
  }

  const fetch = () => apiFetch<ModelList>('/api/v1/models')

  async function generate(stats: unknown): Promise<Insight[]> {
    isLoadingInsights.value = true
    inExecution.value = true
    try {
      const answer = await aiGenerateInsights(stats)
      insights.value = Array.isArray(answer) ? answer : []
      return insights.value
    } catch (e) {
      console.error('Failed to generate insights:', e)
      return []
    } finally {
      isLoadingInsights.value = false
      inExecution.value = false
    }
  }

  /** The insights already held, else a new generation. */
  const generateInsights = (stats: unknown) => (insights.value.length ? Promise.resolve(insights.value) : generate(stats))

  function refreshInsights(stats: unknown) {
    insights.value = []
    return generate(stats)
  }

  /** The local model's answer to a question. */
  const ask = (prompt: string) => aiAsk(prompt)
  /** Runs the core's model test; the core logs its result. */
  const test = () => testModel()

  return { aiEnabled, inExecution, insights, isLoadingInsights, initialize, fetch, generateInsights, refreshInsights, ask, test }
})
