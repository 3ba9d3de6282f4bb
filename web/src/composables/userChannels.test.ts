import { describe, expect, it } from 'vitest'
import { leaveUserChannels, subscribeUserChannels } from './userChannels'
import { setRealtimeClient, type RealtimeClient } from '@/services/realtime'
import { useFakeShell } from '@/test-support'

function recordingClient() {
  const listens: string[] = []
  const left: string[] = []
  const client: RealtimeClient = {
    listen: (c, e) => void listens.push(`${c}${e}`),
    stopListening: () => {},
    leave: (c) => void left.push(c),
    disconnect: () => {},
    socketId: () => '1.1',
  }
  return { client, listens, left }
}

describe('user channels', () => {
  it('subscribes once per user, leaves the old user first and leaves at sign-out', () => {
    useFakeShell()
    const r = recordingClient()
    setRealtimeClient(r.client)
    subscribeUserChannels(7)
    subscribeUserChannels(7)
    expect(r.listens).toEqual(['user.7.notification', 'user.7.session.deleted', 'user.7.achievements.achievement.unlocked'])
    subscribeUserChannels(8)
    expect(r.left).toEqual(['user.7', 'user.7.achievements'])
    leaveUserChannels()
    expect(r.left.slice(2)).toEqual(['user.8', 'user.8.achievements'])
    setRealtimeClient(undefined)
  })
})
