import { afterEach, describe, expect, it, vi } from 'vitest'
import { useFakeShell } from '@/test-support'
import { useAchievementStore } from './achievementStore'

describe('unlock announcements', () => {
  afterEach(() => vi.unstubAllGlobals())

  const event = (id: string, extra = {}) => ({ id, title: id, category: 'attendance', has_badge: true, badge_tier: 1, unlocked_at: '2026-12-01T10:00:00Z', ...extra })

  async function loaded() {
    useFakeShell()
    const reply = {
      data: {
        achievements: [{ id: 'att-10', category: 'attendance', has_badge: true, badge_tier: 1 }, { id: 'rank-1', category: 'rank', unlocked: true }],
        stats: { total_achievements: 2, unlocked_count: 1, overall_progress: 50, total_badges: 1, badges_earned: 0 },
      },
    }
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify(reply), { status: 200 })))
    const store = useAchievementStore()
    await store.fetch()
    return store
  }

  it('counts and shows an unlock once, however often it is delivered', async () => {
    const store = await loaded()
    const shown: unknown[] = []
    store.setUnlockNotifyRef({ show: (e) => shown.push(e) })
    store.queueUnlock(event('att-10'))
    store.queueUnlock(event('att-10'))
    expect(shown).toHaveLength(1)
    expect(store.stats).toMatchObject({ unlocked_count: 2, badges_earned: 1 })
    expect(store.achievements[0]).toMatchObject({ unlocked: true, unlockedAt: '2026-12-01T10:00:00Z' })
  })

  it('shows the second of two quick unlocks at once and leaves the queue empty', async () => {
    const store = await loaded()
    const shown: string[] = []
    store.setUnlockNotifyRef({ show: (e) => shown.push(String(e.id)) })
    store.queueUnlock(event('a'))
    store.queueUnlock(event('b', { has_badge: false }))
    expect(shown).toEqual(['a', 'b'])
    expect(store.unlockQueue).toEqual([])
    // Unknown ids still count.
    expect(store.stats).toMatchObject({ unlocked_count: 3, badges_earned: 1 })
  })

  it('keeps unlocks until a notifier is there, reads "getting-started" as rank, and does not count one the list has unlocked', async () => {
    const store = await loaded()
    store.setUnlockNotifyRef(null)
    store.queueUnlock(event('rank-1', { category: 'getting-started' }))
    expect(store.unlockQueue.map((e) => e.category)).toEqual(['rank'])
    const shown: unknown[] = []
    store.setUnlockNotifyRef({ show: (e) => shown.push(e) })
    store.processUnlockQueue()
    expect(shown).toHaveLength(1)
    expect(store.stats.unlocked_count).toBe(1)
  })

  it('has loaded even when the request fails', async () => {
    useFakeShell()
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{"message":"no"}', { status: 500 })))
    const store = useAchievementStore()
    await expect(store.fetch()).rejects.toEqual({ message: 'no' })
    expect([store.hasLoaded, store.isLoading]).toEqual([true, false])
  })
})
