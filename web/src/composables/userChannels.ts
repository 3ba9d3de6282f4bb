// The signed-in user's private channels: joined once per user, left at sign-out.
import { toast } from '@/composables/toast'
import { realtimeClient } from '@/services/realtime'
import { useNotificationStore } from '@/stores/notificationStore'
import { useAchievementStore } from '@/stores/achievementStore'

let subscribedUser: number | string | undefined

const channelsOf = (userId: number | string) => [`user.${userId}`, `user.${userId}.achievements`]

export function subscribeUserChannels(userId: number | string): void {
  if (subscribedUser === userId) return
  leaveUserChannels()
  const client = realtimeClient()
  const notifications = useNotificationStore()
  const [user, achievements] = channelsOf(userId)
  client.listen(user, '.notification', (payload) => {
    notifications.insert(payload?.notification)
    toast.info(payload?.notification?.context ?? '')
  })
  client.listen(user, '.session.deleted', (payload) => notifications.insert(payload?.notification))
  client.listen(achievements, '.achievement.unlocked', (payload) => useAchievementStore().queueUnlock(payload))
  subscribedUser = userId
}

export function leaveUserChannels(): void {
  if (subscribedUser === undefined) return
  const client = realtimeClient()
  for (const channel of channelsOf(subscribedUser)) client.leave(channel)
  subscribedUser = undefined
}
