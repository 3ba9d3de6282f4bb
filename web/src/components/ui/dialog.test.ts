import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import VDialog from './dialog.vue'
import VButton from './button.vue'

describe('dialog', () => {
  it.each([
    [true, [[false]]],
    [false, undefined],
  ])('closable %s: Escape emits %j', async (closable, emitted) => {
    const w = mount(VDialog, { props: { modelValue: true, closable }, attachTo: document.body })
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(w.emitted('update:modelValue')).toEqual(emitted)
    w.unmount()
  })
})

describe('button', () => {
  it('ignores clicks while loading and shows the loading text', async () => {
    const w = mount(VButton, { props: { loading: true, label: 'Go' } })
    await w.trigger('click')
    expect(w.emitted('click')).toBeUndefined()
    expect(w.text()).toContain('loading ...')
  })
})
