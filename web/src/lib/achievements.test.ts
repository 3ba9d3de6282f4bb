import { afterEach, describe, expect, it, vi } from 'vitest'
import { useFakeShell } from '@/test-support'
import { useAchievementStore } from '@/stores/achievementStore'
import { getIconUrl, getRawIcon, getTitleIconUrl, markBadge } from '@/composables/useAchievementIcons'
import {
  DEFAULT_ACHIEVEMENTS, categoryOverview, mergeWithDefaults, normaliseAchievement, progressLabel, romanTier, showcaseBadge,
  targetText, tierFontSize, type Achievement,
} from './achievements'

// Small pictures are inlined by the build, so a picture is told by its content.
const pictures = import.meta.glob<string>('../assets/celebration/*/*.svg', { eager: true, import: 'default' })
const file = (url: string | undefined) =>
  url === undefined ? undefined : Object.entries(pictures).find(([, u]) => u === url)?.[0].split('/').pop()

describe('pictures', () => {
  it.each([
    ['rank', 1, 'starter.svg'],
    ['getting-started', 2, 'beginner.svg'],
    ['rank', 5, 'distinguished.svg'],
    ['rank', 6, 'master.svg'],
    ['rank', 7, 'master.svg'],
    ['rank', 8, undefined],
    ['rank', 0, undefined],
    ['title', 4, 'tier-4.svg'],
    ['title', 5, undefined],
    ['focus', 2, undefined],
  ])('%s tier %i: %s', (category, tier, name) => expect(file(getIconUrl(category, tier))).toBe(name))

  it.each([
    ['title-task-starter', 'title-task-starter.svg'],
    ['title-session-rookie', 'title-greenie.svg'],
    ['title-unknown', undefined],
    ['<svg onload=x>', undefined],
  ])('title %s: %s', (id, name) => expect(file(getTitleIconUrl(id))).toBe(name))

  it('marks every animated part of a top-tier badge, and leaves marked markup alone', () => {
    const svg = getRawIcon('streak', 5) ?? ''
    for (const mark of ['att-glow', 'att-ring', 'att-orbit', 'att-dot-pink', 'att-dot-cyan', 'att-main', 'att-float', 'att-sparkle', 'att-sparkle-alt', 'att-sparkle-gem', 'att-float-gem'])
      expect(svg).toContain(`class="${mark}"`)
    expect(markBadge(svg)).toBe(svg)
    expect(getRawIcon('streak', 1)).not.toContain('att-float')
    expect(getRawIcon('rank', 1)).toBeUndefined()
    expect(getRawIcon('tasks', 6)).toBeUndefined()
  })

  it.each([
    [1, 'I'],
    [4, 'IV'],
    [5, 'V'],
    [6, ''],
  ])('tier %i is %s', (tier, roman) => expect(romanTier(tier)).toBe(roman))

  it.each([
    [20, 8], // 19 % of 20 is below the minimum
    [48, 9.12],
    [100, 19],
  ])('a %i px icon has a %d px tier font', (size, font) => expect(tierFontSize(size)).toBeCloseTo(font))
})

describe('achievement texts', () => {
  const a = (id: string, progress: number | null, target: number | null, category = 'x') => ({ id, progress, target, category })
  it.each([
    [a('focus-300', 90, 300), '90 / 300 min  (1.5 / 5.0 hrs)'],
    [a('streak-6', 4, 6), '4 / 6 days'],
    [a('att-25', 9, 25), '9 / 25 sessions'],
    [a('rank-3', 9, 25, 'rank'), '9 / 25 sessions'],
    [a('task-20', 0, 20), '0 / 20 tasks'],
    [a('title-completionist', 64, 100, 'title'), '64% / 100%'],
    [a('title-task-slayer', 3, 50, 'title'), '3 / 50 tasks'],
    [a('title-marathoner', 3, 50, 'title'), '3 / 50 sessions'],
    [a('title-on-a-roll', 2, 5, 'title'), '2 / 5 days'],
    [a('xp', 12000, 250000), '12,000 / 250,000'],
    [a('focus-60', null, 60), ''],
    [a('focus-60', 5, 0), ''],
  ])('%j reads %s', (achievement, label) => expect(progressLabel(achievement)).toBe(label))

  it.each([
    ['focus-60', 60, '60 min'],
    ['streak-3', 3, '3 days'],
    ['att-10', 10, '10 sessions'],
    ['task-5', 5, '5 tasks'],
    ['rank-2', 5, '5'],
    ['att-10', null, undefined],
  ])('%s with target %s: %s', (id, target, text) => expect(targetText({ id, target })).toBe(text))

  it('normalises the server fields, first name present winning', () => {
    expect(
      normaliseAchievement({ id: 'rank-1', title: 'Starter', category: 'getting-started', is_unlocked: 1, badgeTier: 1, has_badge: true, unlocked_at: 'x' }),
    ).toMatchObject({ category: 'rank', unlocked: true, badgeTier: 1, hasBadge: true, unlockedAt: 'x', progress: null, target: null })
    expect(normaliseAchievement({ id: 2, isUnlocked: true, unlocked: false }).unlocked).toBe(false)
  })
})

describe('badge choices', () => {
  const b = (tier: number, unlocked: boolean, extra: Partial<Achievement> = {}): Achievement => ({
    id: `att-${tier}`, title: '', description: '', category: 'attendance', unlocked, hasBadge: true, badgeTier: tier, badgeName: `T${tier}`,
    progress: 0, target: tier * 10, unlockedAt: null, ...extra,
  })

  it.each([
    [[b(3, false), b(1, true), b(2, true)], 'T2'],
    [[b(3, false), b(2, false)], 'T2'],
    [[b(1, true, { hasBadge: false })], undefined],
  ])('%#: the showcase shows %s', (list, name) => expect(showcaseBadge(list)?.badgeName).toBe(name))

  it('shows the defaults until the list has come, then fills them from it', () => {
    expect(mergeWithDefaults([b(1, true)], false)).toBe(DEFAULT_ACHIEVEMENTS)
    const server = [
      normaliseAchievement({ id: 'att-10', unlocked: true, progress: 12, unlocked_at: '2026-01-01' }),
      normaliseAchievement({ id: 'extra', category: 'focus', has_badge: true, badge_tier: 9 }),
    ]
    const merged = mergeWithDefaults(server, true)
    expect(merged.find((x) => x.id === 'att-10')).toMatchObject({ unlocked: true, progress: 12, target: 10, badgeName: 'Committed', unlockedAt: '2026-01-01' })
    expect(merged.at(-1)?.id).toBe('extra')
    expect(merged).toHaveLength(21)
  })

  it('reads five of five with nothing left when every attendance badge is unlocked', () => {
    const all = DEFAULT_ACHIEVEMENTS.map((x) => (x.category === 'attendance' ? { ...x, unlocked: true } : x))
    const o = categoryOverview(all, 'attendance')
    expect([o.unlocked, o.badges.length, o.latest?.badgeName, o.next]).toEqual([5, 5, 'Tarnwick Expert', undefined])
    expect(categoryOverview(DEFAULT_ACHIEVEMENTS, 'focus').next?.badgeName).toBe('First Focus')
  })
})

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
