import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import FeedbackBubble from './FeedbackBubble.vue'
import ReactionNotif from './ReactionNotif.vue'

describe('feedback bubble', () => {
  const text = Array.from({ length: 55 }, (_, i) => `w${i + 1}`).join(' ')

  it.each([['click'], ['keydown.enter'], ['keydown.space']])('%s folds and unfolds it', async (how) => {
    const w = mount(FeedbackBubble, { props: { text } })
    const bubble = w.find('[role="button"]')
    expect([bubble.text(), bubble.attributes('aria-expanded')]).toEqual([`${text.split(' ').slice(0, 10).join(' ')}…`, 'false'])
    await bubble.trigger(how)
    expect([bubble.text(), bubble.attributes('aria-expanded')]).toEqual([`${text.split(' ').slice(0, 50).join(' ')}…`, 'true'])
    await bubble.trigger(how)
    expect(bubble.attributes('aria-expanded')).toBe('false')
  })
})

describe('reaction', () => {
  it.each([
    [{ reaction: 'fire', avatar: 'http://x.test/a.png', initial: 'A' }, true, '🔥'],
    [{ reaction: 'heart', avatar: '', initial: 'B' }, false, 'B❤️'],
  ])('%j', (props, picture, text) => {
    const w = mount(ReactionNotif, { props })
    expect(w.find('img').exists()).toBe(picture)
    expect(w.text().replace(/\s/g, '')).toBe(text)
  })
})
