import { describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'
import { lazyComponent } from './lazyComponent'

const Dialog = defineComponent({
  setup(_props, { expose }) {
    expose({ show: () => 'shown' })
    return () => h('div', 'dialog')
  },
})

// Mounts the component the way a page does: only once its code is there.
function host<T>(lazy: ReturnType<typeof lazyComponent<T>>) {
  return mount(defineComponent({ render: () => (lazy.component.value ? h(lazy.component.value, { ref: lazy.bind }) : null) }))
}

describe('lazyComponent', () => {
  it('fetches nothing until used, then once for uses that overlap, and answers the mounted instance', async () => {
    const load = vi.fn(async () => ({ default: Dialog }))
    const lazy = lazyComponent<{ show(): string }>(load)
    const page = host(lazy)
    expect(load).not.toHaveBeenCalled()
    expect(page.text()).toBe('')
    const [a, b] = await Promise.all([lazy.use(), lazy.use()])
    expect(load).toHaveBeenCalledOnce()
    expect(a).toBe(b)
    expect(a.show()).toBe('shown')
    expect(page.text()).toBe('dialog')
    await lazy.use()
    expect(load).toHaveBeenCalledOnce()
  })

  it('tries a failed fetch again on the next use', async () => {
    const load = vi.fn().mockRejectedValueOnce(new Error('offline')).mockResolvedValue({ default: Dialog })
    const lazy = lazyComponent<{ show(): string }>(load)
    host(lazy)
    await expect(lazy.use()).rejects.toThrow('offline')
    expect((await lazy.use()).show()).toBe('shown')
    expect(load).toHaveBeenCalledTimes(2)
  })

  it('fails when nothing mounts the component', async () => {
    const lazy = lazyComponent(async () => ({ default: Dialog }))
    await expect(lazy.use()).rejects.toThrow('did not mount')
  })
})
