// The zone every view shows a session's times in (lib/sessionClock): the profile's, as it loads.
import { computed, type ComputedRef } from 'vue'
import { sessionZone } from '@/lib/sessionClock'
import { useUserStore } from '@/stores/userStore'

export function useSessionZone(): ComputedRef<string> {
  const user = useUserStore()
  return computed(() => sessionZone(user.vlmUser?.timezone))
}
