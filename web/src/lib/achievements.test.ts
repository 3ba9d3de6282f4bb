import { describe, expect, it } from 'vitest'
import {
  DEFAULT_ACHIEVEMENTS, categoryOverview, mergeWithDefaults, normaliseAchievement, progressLabel, showcaseBadge, targetText,
  type Achievement,
} from './achievements'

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
