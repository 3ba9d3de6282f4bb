import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import AnimatedAverage from './AnimatedAverage.vue'

describe('animated average', () => {
  afterEach(() => vi.useRealTimers())

  it('starts on the first value, glides to a new one and ends exactly on it', async () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'performance'] })
    const w = mount(AnimatedAverage, { props: { value: 10, duration: 300 } })
    expect(w.text()).toBe('10.00')
    await w.setProps({ value: 20 })
    vi.advanceTimersByTime(160)
    await w.vm.$nextTick()
    const midway = Number(w.text())
    expect(midway).toBeGreaterThan(10)
    expect(midway).toBeLessThan(20)
    // A newer value starts from what is shown, cancelling the running glide.
    await w.setProps({ value: 0 })
    vi.advanceTimersByTime(400)
    await w.vm.$nextTick()
    expect(w.text()).toBe('0.00')
  })

  it('shows the given number of decimals', () => {
    expect(mount(AnimatedAverage, { props: { value: 64.456, decimals: 1 } }).text()).toBe('64.5')
  })
})
