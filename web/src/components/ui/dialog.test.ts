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

  // A dialog opened over another (the quick-start settings over the settings) takes Escape alone.
  it.each([
    [true, [[false]], undefined],
    [false, undefined, undefined],
  ])('over another, closable %s: Escape reaches only the one in front', async (closable, front, under) => {
    const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    const below = mount(VDialog, { props: { modelValue: true }, attachTo: document.body })
    const above = mount(VDialog, { props: { modelValue: true, closable }, attachTo: document.body })
    escape()
    expect([above.emitted('update:modelValue'), below.emitted('update:modelValue')]).toEqual([front, under])
    await above.setProps({ modelValue: false })
    escape()
    expect(below.emitted('update:modelValue')).toEqual([[false]])
    above.unmount()
    below.unmount()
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
