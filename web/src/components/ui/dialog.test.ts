import { describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import VDialog from './dialog.vue'
import VButton from './button.vue'

describe('dialog', () => {
  const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))

  // `closable` only shows the corner's button: Escape asks every dialog to close.
  it.each([true, false])('closable %s: Escape asks it to close', async (closable) => {
    const w = mount(VDialog, { props: { modelValue: true, closable }, attachTo: document.body })
    await flushPromises()
    escape()
    expect(w.emitted('update:modelValue')).toEqual([[false]])
    w.unmount()
  })

  // A dialog opened over another (the quick-start settings over the settings) takes Escape alone.
  it.each([true, false])('over another, closable %s: Escape reaches only the one in front', async (closable) => {
    const below = mount(VDialog, { props: { modelValue: true }, attachTo: document.body })
    await flushPromises()
    const above = mount(VDialog, { props: { modelValue: true, closable }, attachTo: document.body })
    await flushPromises()
    escape()
    expect([above.emitted('update:modelValue'), below.emitted('update:modelValue')]).toEqual([[[false]], undefined])
    await above.setProps({ modelValue: false })
    await flushPromises()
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
