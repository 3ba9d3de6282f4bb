import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { useFakeShell } from '@/test-support'
import Tasks from './tasks.vue'
import Participants from './participants.vue'

const API = 'http://api.test'

/** Answers "METHOD /path" from a table (a missing route or a thrown answer is refused) and records the requests. */
function serve(routes: Partial<Record<string, () => unknown>>) {
  const sent: string[] = []
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    const route = `${init.method ?? 'GET'} ${new URL(url).pathname}`
    sent.push(init.body ? `${route} ${init.body}` : route)
    try {
      const answer = routes[route]
      if (!answer) throw new Error(route)
      return new Response(JSON.stringify(answer()), { status: 200 })
    } catch {
      return new Response(JSON.stringify({ message: 'refused' }), { status: 422 })
    }
  })
  return sent
}

const router = () => createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)', component: { template: '<div />' } }] })

afterEach(() => vi.unstubAllGlobals())

describe('attack-phase task list', () => {
  const committed = [
    { id: 1, context: 'Write the report', is_completed: false },
    { id: 2, context: 'Review the plan', is_completed: true },
    { id: 3, context: 'Send the invoices', is_completed: false },
  ]

  // The check-all box completes the open tasks as their own boxes would, one request each.
  it.each([
    ['every task completes', {}, [true, true, true], 'Task 3 / 3', true],
    ['a refused task stays open', { 'PUT /api/v1/tasks/3': () => { throw new Error('refused') } }, [true, true, false], 'Task 2 / 3', false],
  ])('check-all: %s', async (_, refusals, boxes, counter, all) => {
    useFakeShell({ services: { apiUrl: API } })
    const sent = serve({
      'GET /api/v1/sessions/7/tasks': () => ({ data: structuredClone(committed) }),
      'PUT /api/v1/tasks/1': () => ({ data: {} }),
      'PUT /api/v1/tasks/3': () => ({ data: {} }),
      ...refusals,
    })
    const r = router()
    await r.push('/session/7')
    const w = mount(Tasks, { props: { sessionId: '7' }, global: { plugins: [r] }, attachTo: document.body })
    await flushPromises()
    const checkAll = w.find('input[aria-label="Check all"]')
    ;(checkAll.element as HTMLInputElement).click()
    await flushPromises()
    expect(sent.filter((s) => s.startsWith('PUT')).sort()).toEqual(['PUT /api/v1/tasks/1 {"is_completed":true}', 'PUT /api/v1/tasks/3 {"is_completed":true}'])
    const rows = w.findAll('.tl-row input[type="checkbox"]').map((b) => (b.element as HTMLInputElement).checked)
    expect(rows).toEqual(boxes)
    expect(w.find('.tl-all span').text()).toBe(counter)
    expect((checkAll.element as HTMLInputElement).checked).toBe(all)
    w.unmount()
  })
})

describe('participants', () => {
  it('keeps the mark of a sent reaction when the tab is shown again', async () => {
    useFakeShell({ services: { apiUrl: API } })
    const sent = serve({
      'GET /api/v1/sessions/7/participants': () => ({ data: [{ id: 31, name: 'Ari Lane', avatar: '', phase: 'celebrate', is_finished: false, presence_score: 70 }] }),
      'POST /api/v1/reaction/31': () => ({ data: {} }),
    })
    const heart = async () => {
      const w = mount(Participants, { props: { sessionId: '7' } })
      await flushPromises()
      return { w, button: w.find('button[aria-label="Send a heart"]') }
    }
    const first = await heart()
    await first.button.trigger('click')
    expect(first.button.classes()).toContain('sent')
    first.w.unmount()
    const again = await heart()
    expect(again.button.classes()).toContain('sent')
    expect(again.w.find('button[aria-label="Send a like"]').classes()).not.toContain('sent')
    expect(sent.filter((s) => s.startsWith('POST'))).toEqual(['POST /api/v1/reaction/31 {"reaction":"heart"}'])
    again.w.unmount()
  })
})
