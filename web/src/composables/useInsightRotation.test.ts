import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { mount } from '@vue/test-utils'
import { FADE_MS, ROTATE_MS, useInsightRotation } from './useInsightRotation'

function host(initial: unknown[]) {
  const insights = ref(initial)
  let rotation!: ReturnType<typeof useInsightRotation>
  const w = mount(defineComponent({ setup: () => ((rotation = useInsightRotation(insights)), () => h('div')) }))
  return { w, insights, rotation }
}

describe('insight rotation', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('three insights turn 0, 1, 2, 0 every 5 s, each after a fade', () => {
    const { rotation, w } = host([{ text: 'a' }, { text: 'b' }, { text: 'c' }])
    const seen = [rotation.index.value]
    for (let i = 0; i < 3; i++) {
      vi.advanceTimersByTime(ROTATE_MS - (i ? FADE_MS : 0))
      expect(rotation.visible.value).toBe(false)
      vi.advanceTimersByTime(FADE_MS)
      expect(rotation.visible.value).toBe(true)
      seen.push(rotation.index.value)
    }
    expect(seen).toEqual([0, 1, 2, 0])
    w.unmount()
  })

  it('one insight stays put', () => {
    const { rotation, w } = host([{ text: 'only' }])
    vi.advanceTimersByTime(ROTATE_MS * 3)
    expect(rotation.index.value).toBe(0)
    expect(rotation.visible.value).toBe(true)
    w.unmount()
  })

  it('a dot shows its insight after the fade; leaving the page stops the turning', async () => {
    const { rotation, w, insights } = host([{ text: 'a' }, { text: 'b' }, { text: 'c' }])
    rotation.goTo(2)
    vi.advanceTimersByTime(FADE_MS)
    expect(rotation.index.value).toBe(2)
    insights.value = [{ text: 'x' }]
    await nextTick()
    expect(rotation.index.value).toBe(0)
    w.unmount()
    vi.advanceTimersByTime(ROTATE_MS * 2)
    expect(rotation.index.value).toBe(0)
  })
})
