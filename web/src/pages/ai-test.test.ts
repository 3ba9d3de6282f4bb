import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { useFakeShell } from '@/test-support'
import AiTest from './ai-test.vue'

describe('model-test page', () => {
  afterEach(() => (document.body.innerHTML = ''))

  it.each([
    ['left after loading', true],
    ['left before the model state is read', false],
  ])('holds one ai-model-changed listener per visit: %s', async (_n, settle) => {
    const shell = useFakeShell({ store: { ai_enabled: true } })
    const w = mount(AiTest, { attachTo: document.body })
    if (settle) {
      await flushPromises()
      expect(shell.listenerCount('ai-model-changed')).toBe(1)
    }
    w.unmount()
    await flushPromises()
    expect(shell.listenerCount('ai-model-changed')).toBe(0)
  })

  it.each([
    [{ ai_enabled: false, ai_active_model: 'models/a.gguf' }, 'Offline', true, null],
    [{ ai_enabled: true, ai_active_model: 'models/a.gguf' }, 'Online', false, 'Model: a.gguf'],
  ])('chat with %j shows %s', async (store, status, disabled, model) => {
    useFakeShell({ store })
    const w = mount(AiTest, { attachTo: document.body })
    await flushPromises()
    expect(w.find('.ai-fab .red-dot').exists()).toBe(disabled)
    await w.get('.ai-fab').trigger('click')
    expect(w.get('.ai-chat header').text()).toContain(status)
    expect(w.get('.ai-chat input').attributes('disabled')).toBe(disabled ? '' : undefined)
    expect(w.find('.ai-chat p').text().startsWith('Model:') ? w.find('.ai-chat p').text() : null).toBe(model)
    w.unmount()
  })
})
