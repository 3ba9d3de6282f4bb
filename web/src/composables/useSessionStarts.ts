// The lobby's sessions start by the clock: a listed waiting session turns running at its start
// time on the server's clock, as the server's `.session.started` would make it, without another
// fetch of the list.
import { onBeforeUnmount, watch } from 'vue'
import { dueToStart, nextStartIn, startedFields } from '@/lib/lobby'
import { useAppStates } from '@/stores/appStates'
import { useSessionStore } from '@/stores/sessionStore'

/** A timer of days would overflow; the next start is looked at again at least this often. */
const LONGEST_WAIT_MS = 60 * 60_000

export function useSessionStarts(): void {
  const sessions = useSessionStore()
  const states = useAppStates()
  let timer: ReturnType<typeof setTimeout> | undefined

  function startDue() {
    clearTimeout(timer)
    const now = Date.now() + states.clockOffset
    for (const s of dueToStart(sessions.sessions, now)) sessions.updateListed(s.id, startedFields(s, now))
    const wait = nextStartIn(sessions.sessions, now)
    if (wait !== null) timer = setTimeout(startDue, Math.min(wait, LONGEST_WAIT_MS))
  }

  watch(() => sessions.sessions.map((s) => `${s.id} ${s.status} ${s.schedule}`).join('\n'), startDue, { immediate: true })
  onBeforeUnmount(() => clearTimeout(timer))
}
