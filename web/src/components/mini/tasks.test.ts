import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { useFakeShell } from '@/test-support'
import { useSessionTaskStore } from '@/stores/sessionTaskStore'
import Tasks from './tasks.vue'

describe('mini window tasks', () => {
  afterEach(() => vi.unstubAllGlobals())

  it.each([
    [200, [{ target: 'main', event: 'task_completed', payload: { data: 4, is_completed: true } }]],
    [422, []],
  ])('a change the server answers with %i tells the main window %j', async (status, emitted) => {
    const shell = useFakeShell({ label: 'mini', services: { apiUrl: 'http://api.test' } })
    const fetch = vi.fn(async () => new Response('{}', { status }))
    vi.stubGlobal('fetch', fetch)
    useSessionTaskStore().userTasks = [{ id: 4, context: 'Plan the sprint', is_completed: false }]
    const w = mount(Tasks)
    const box = w.find('input[type="checkbox"]')
    await box.setValue(true)
    expect((box.element as HTMLInputElement).disabled).toBe(true)
    await flushPromises()
    expect(fetch.mock.calls.map((c: unknown[]) => [c[0], (c[1] as RequestInit).method, (c[1] as RequestInit).body])).toEqual([
      ['http://api.test/api/v1/tasks/4', 'PUT', '{"is_completed":true}'],
    ])
    expect(shell.emitted).toEqual(emitted)
    // The box stays as the user set it either way.
    expect([(box.element as HTMLInputElement).checked, (box.element as HTMLInputElement).disabled]).toEqual([true, false])
    expect(w.find('li').classes()).toContain('done')
    w.unmount()
  })

  it('says so when there are no tasks', () => {
    useFakeShell({ label: 'mini' })
    useSessionTaskStore().userTasks = []
    expect(mount(Tasks).text()).toBe('No tasks yet')
  })
})
