import { describe, expect, it } from 'vitest'
import { romanTier, tierFontSize } from '@/lib/achievements'
import { getIconUrl, getRawIcon, getTitleIconUrl, markBadge } from './useAchievementIcons'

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
