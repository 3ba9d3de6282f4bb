import { describe, expect, it } from 'vitest'
import { applyScores } from './useSessionChannel'
import { mergeImported } from '@/stores/taskStore'
import type { Task } from '@/types/task'

describe('a scores message', () => {
  it('updates listed participants and adds nobody', () => {
    const list = [{ id: 1, name: 'A', phase: 'plan', presence_score: 0 }]
    applyScores(list, [
      { id: 1, phase: 'attack', presence_score: 81, is_finished: false, joined_at: '9:00 AM', tasks_committed: 2, tasks_completed: 1 },
      { id: 2, phase: 'celebrate', presence_score: 10 },
    ])
    expect(list).toEqual([{ id: 1, name: 'A', phase: 'attack', presence_score: 81, is_finished: false, joined_at: '9:00 AM', tasks_committed: 2, tasks_completed: 1 }])
  })
})

describe('imported tasks', () => {
  it('update the text of a task with the same origin and put new ones first', () => {
    const list: Task[] = [
      { id: 1, context: 'Own task', is_completed: false },
      { id: 2, context: 'Ship', is_completed: false, source: 'plavex', source_id: 41 },
    ]
    const merged = mergeImported(list, [
      { id: 2, context: 'Ship the beta', is_completed: false, source: 'plavex', source_id: '41' },
      { id: 3, context: 'New one', is_completed: false, source: 'plavex', source_id: 42 },
    ])
    expect(merged.map((t) => [t.id, t.context])).toEqual([[3, 'New one'], [1, 'Own task'], [2, 'Ship the beta']])
  })
})
