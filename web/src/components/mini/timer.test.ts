import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { useFakeShell } from '@/test-support'
import { useMiniStore } from '@/stores/miniStore'
import Timer from './timer.vue'

const FEED_REQUEST = 'mini-feed-request'

const SESSION = {
  data: { id: 7, type: 'standard', duration: 25, time_left: 600, participants: [{ id: 1, name: 'Dana Demo' }] },
  meta: {},
}

describe('mini window Session tab', () => {
  afterEach(() => vi.unstubAllGlobals())

  it('asks the main window for its feeds once its content stands, and shows what it answers', async () => {
    const shell = useFakeShell({ label: 'mini', services: { apiUrl: 'http://api.test' } })
    let answer: (r: Response) => void = () => undefined
    vi.stubGlobal('fetch', vi.fn(() => new Promise<Response>((r) => (answer = r))))
    const w = mount(Timer, { props: { sessionId: '7' } })
    await flushPromises()
    expect(shell.emitted.filter((e) => e.event === FEED_REQUEST)).toEqual([])

    answer(new Response(JSON.stringify(SESSION), { status: 200 }))
    await vi.waitFor(() => expect(shell.emitted.filter((e) => e.event === FEED_REQUEST)).toHaveLength(1))
    expect(shell.emitted.find((e) => e.event === FEED_REQUEST)).toEqual({ target: 'main', event: FEED_REQUEST, payload: {} })
    expect(w.find('.facts').exists()).toBe(true)
    expect(useMiniStore().participants.map((p) => p.name)).toEqual(['Dana Demo'])

    shell.fire('presence-feed', { presence: 87.5, presenceData: [1, 1], presenceIndex: 2 })
    await vi.waitFor(() => expect(w.find('.score').text()).toBe('87.50%'))
    w.unmount()
  })
})
