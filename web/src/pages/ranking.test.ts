import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { useFakeShell } from '@/test-support'
import Ranking from './ranking.vue'

afterEach(() => {
  vi.unstubAllGlobals()
  document.body.innerHTML = ''
})

const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] })
const global = { plugins: [router] }

describe('ranking page', () => {
  it('a later visit shows the custom month chosen before, under its name', async () => {
    useFakeShell({ services: { apiUrl: 'http://api.test' } })
    const asked: URLSearchParams[] = []
    vi.stubGlobal('fetch', async (url: string) => {
      const u = new URL(url)
      if (u.pathname === '/api/v1/ranking') asked.push(u.searchParams)
      return new Response(JSON.stringify({ data: [] }), { status: 200 })
    })
    const first = mount(Ranking, { attachTo: document.body, global })
    await flushPromises()
    await first.findAll('button').find((b) => b.text() === 'Custom')!.trigger('click')
    await first.find('[aria-label="Previous year"]').trigger('click')
    await first.findAll('.months button').find((b) => b.text() === 'Mar')!.trigger('click')
    await flushPromises()
    first.unmount()

    const again = mount(Ranking, { attachTo: document.body, global })
    await flushPromises()
    const year = new Date().getFullYear() - 1
    const custom = again.find('.custom > button')
    expect([custom.text(), custom.classes('active')]).toEqual([`March ${year}`, true])
    expect(Object.fromEntries(asked.at(-1)!)).toMatchObject({ period: 'month', date: `${year}-03` })
    again.unmount()
  })
})
