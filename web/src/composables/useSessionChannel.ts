// The session's realtime channel as the session page uses it: participants joining and changing
// phase, everyone's scores, and tasks completed or created.
import { toast } from '@/composables/toast'
import { participantFeed } from '@/platform/events'
import { realtimeClient } from '@/services/realtime'
import { useSessionParticipant, type Participant } from '@/stores/sessionParticipant'
import { useSessionTaskStore } from '@/stores/sessionTaskStore'
import type { Task } from '@/types/task'

const SCORE_FIELDS = ['phase', 'presence_score', 'is_finished', 'joined_at', 'tasks_committed', 'tasks_completed'] as const

/** Applies a scores message to the listed participants; nobody is added. */
export function applyScores(list: Participant[], scores: Partial<Participant>[]): void {
  for (const s of scores ?? []) {
    const p = list.find((x) => x.id === s?.id)
    if (!p) continue
    for (const f of SCORE_FIELDS) if (f in s) (p as Record<string, unknown>)[f] = s[f]
  }
}

/** Hands the mini window the participants as they stand, with their scores and task counts. */
export function sendParticipantFeed(participants: Participant[]): void {
  participantFeed.emitTo('mini', { data: JSON.parse(JSON.stringify(participants)) }).catch(() => undefined)
}

export function useSessionChannel(sessionId: string) {
  const channel = `session.${sessionId}`
  const people = useSessionParticipant()
  const tasks = useSessionTaskStore()

  function join() {
    const client = realtimeClient()
    client.listen(channel, '.participant.joined', (m: { participant?: Participant }) => {
      const p = m?.participant
      if (!p || people.participants.some((x) => x.id === p.id)) return
      people.participants.unshift(p)
      toast.info(`${p.name} joined the session.`)
    })
    client.listen(channel, '.participant.phase.changed', (m: { participant?: { id: number; phase: string } }) => {
      const p = people.participants.find((x) => x.id === m?.participant?.id)
      if (p && m.participant) p.phase = m.participant.phase
    })
    client.listen(channel, '.session.scores.updated', (m: { scores?: Partial<Participant>[] }) => {
      applyScores(people.participants, m?.scores ?? [])
      sendParticipantFeed(people.participants)
    })
    client.listen(channel, '.task.completed', (m: { data?: { id: number; is_completed: unknown } }) => {
      if (m?.data) tasks.markCompleted(m.data.id, !!m.data.is_completed)
    })
    client.listen(channel, '.task.created', (m: { data?: Task }) => {
      if (m?.data) tasks.sessionTask.push(m.data)
    })
  }

  const leave = () => realtimeClient().leave(channel)
  return { join, leave }
}
