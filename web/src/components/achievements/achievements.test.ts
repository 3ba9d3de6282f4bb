import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { useFakeShell } from '@/test-support'
import { useAchievementStore } from '@/stores/achievementStore'
import { getIconUrl } from '@/composables/useAchievementIcons'
import AchievementUnlockNotify from './AchievementUnlockNotify.vue'
import AchievementsTab from './AchievementsTab.vue'
import AchievementIcon from './AchievementIcon.vue'

describe('unlock pop-up', () => {
  afterEach(() => vi.useRealTimers())

  it.each([
    [{ category: 'rank', has_badge: true, badge_tier: 2 }, 'img', getIconUrl('rank', 2)],
    [{ id: 'title-task-starter', category: 'title', has_badge: true, badge_tier: 1 }, 'img', 'title'],
    [{ category: 'streak', has_badge: true, badge_tier: 4 }, 'svg', undefined],
    [{ category: 'attendance', has_badge: false }, 'party', undefined],
  ])('%j shows a %s', async (event, kind, src) => {
    useFakeShell()
    const w = mount(AchievementUnlockNotify, { attachTo: document.body })
    w.vm.show({ id: 'x', title: 'T', description: 'D', ...event })
    await flushPromises()
    const picture = w.find('.picture')
    if (kind === 'img') {
      const img = picture.find('img')
      expect(img.exists()).toBe(true)
      if (src !== 'title') expect(img.attributes('src')).toBe(src)
    } else if (kind === 'svg') {
      expect(picture.find('svg .att-float').exists()).toBe(true)
    } else {
      expect(picture.text()).toBe('🎉')
    }
    expect(w.text()).toContain('Achievement Unlocked')
    w.unmount()
  })

  it('shows server text as text, closes after four seconds and then shows what waited', async () => {
    vi.useFakeTimers()
    useFakeShell()
    const store = useAchievementStore()
    const w = mount(AchievementUnlockNotify, { attachTo: document.body })
    w.vm.show({ id: 'a', title: '<img src=x onerror=alert(1)>', description: 'first', has_badge: false })
    await flushPromises()
    expect(w.find('.title').text()).toBe('<img src=x onerror=alert(1)>')
    expect(w.find('.title img').exists()).toBe(false)
    // Arrived while no pop-up was registered.
    store.unlockQueue.push({ id: 'b', title: 'Second', description: 'second', has_badge: false })
    store.setUnlockNotifyRef(w.vm)
    vi.advanceTimersByTime(4000)
    await flushPromises()
    expect(w.find('.unlock-card').exists()).toBe(false)
    vi.advanceTimersByTime(300)
    await flushPromises()
    expect(w.find('.description').text()).toBe('second')
    w.unmount()
  })
})

describe('badge icon', () => {
  it.each([
    [{ tier: 3, unlocked: true, category: 'focus', size: 20, showTier: true }, 'III', '8px', false],
    [{ tier: 2, unlocked: false, category: 'focus' }, '', undefined, true],
    [{ tier: 2, unlocked: true, category: 'title', showTier: false }, '', undefined, false],
  ])('%j', (props, roman, font, locked) => {
    const w = mount(AchievementIcon, { props })
    expect(w.find('.tier').exists() ? w.find('.tier').text() : '').toBe(roman)
    if (font) expect((w.find('.tier').element as HTMLElement).style.fontSize).toBe(font)
    expect(w.find('.lock').exists()).toBe(locked)
    expect(w.find('.glyph').exists()).toBe(props.unlocked && props.category !== 'title')
  })
})

describe('dashboard badge tab', () => {
  afterEach(() => vi.unstubAllGlobals())

  it('shows the defaults, then the server figures; a full category reads "All unlocked!"; a card opens its tiers', async () => {
    useFakeShell()
    const achievements = ['att-10', 'att-25', 'att-50', 'att-120', 'att-200'].map((id) => ({ id, unlocked: true, unlocked_at: '2026-01-01' }))
    let answer: (r: Response) => void = () => undefined
    vi.stubGlobal('fetch', vi.fn(() => new Promise<Response>((r) => (answer = r))))
    const w = mount(AchievementsTab, { attachTo: document.body })
    await flushPromises()
    expect(w.find('.vskeleton').exists()).toBe(true)
    answer(new Response(JSON.stringify({ data: { achievements } }), { status: 200 }))
    await flushPromises()
    const cards = w.findAll('.card')
    expect(cards.map((c) => c.find('.count').text())).toEqual(['5 / 5', '0 / 5', '0 / 5', '0 / 5'])
    expect(cards[0].text()).toContain('All unlocked!')
    expect(cards[1].find('.next').text()).toBe('Next: Task Starter')
    expect(cards[1].find('.next').attributes('title')).toBe('Next: Task Starter (5 tasks)')
    await cards[1].trigger('click')
    expect(w.findAll('.tier').map((t) => t.find('.target').text())).toEqual(['0 / 5 tasks', '0 / 20 tasks', '0 / 50 tasks', '0 / 150 tasks', '0 / 300 tasks'])
    await new Promise((r) => setTimeout(r, 0))
    document.body.click()
    await flushPromises()
    expect(w.find('.grid').exists()).toBe(true)
    w.unmount()
  })
})
