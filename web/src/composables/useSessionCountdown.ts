// The attack phase's countdown: starts the core's countdown for the participation and follows its
// ticks until 0 or until the caller's component is unmounted, with the five-minute and the end
// notifications.
import { onBeforeUnmount, onMounted, ref } from 'vue'
import type { Unlisten } from '@/platform'
import { timerTick, type TimerTick } from '@/platform/events'
import { sendNotification } from '@/platform/commands'
import { FIVE_MINUTES } from '@/lib/focusSession'
import { useSessionStore } from '@/stores/sessionStore'

export function useSessionCountdown() {
  const sessions = useSessionStore()
  /** The seconds left: the participation's until the first tick. */
  const remaining = ref<number>(Number(sessions.session_meta?.user_participation?.time_left ?? 0) || 0)
  let stop: Unlisten | undefined

  function onTick(payload: TimerTick) {
    const left = typeof payload?.remaining === 'number' ? payload.remaining : 0
    remaining.value = left
    sessions.active_session_timer = left
    if (left <= 0) {
      stop?.()
      stop = undefined
    }
    if (left === FIVE_MINUTES)
      sendNotification('Session Almost Complete! 🎉', 'Only 5 minutes left! Time to celebrate your great work!').catch(() => undefined)
    if (left === 0) sendNotification('Deep Work Complete! 🎉', 'Time to celebrate your great work!').catch(() => undefined)
  }

  onMounted(async () => {
    // Listen first: the first tick may come before the start is answered.
    stop = timerTick.listen(onTick)
    await sessions.startTimer()
  })
  onBeforeUnmount(() => stop?.())

  return { remaining }
}
