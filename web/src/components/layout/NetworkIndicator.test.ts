import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { useFakeShell } from '@/test-support'
import NetworkIndicator from './NetworkIndicator.vue'

type Answers = Record<string, () => unknown>
const answers = (pac: unknown, mitm: unknown, proxy: unknown): Answers => ({
  is_pac_server_running: () => pac,
  is_mitm_server_running: () => mitm,
  check_proxy_status: () => proxy,
})
const refused = () => {
  throw 'refused'
}

describe('blocker status indicator', () => {
  afterEach(() => (document.body.innerHTML = ''))

  it.each<[string, Answers, string]>([
    ['nothing runs', answers(false, false, false), 'off'],
    ['all three run', answers(true, true, true), 'on'],
    ['PAC and proxy run, MITM stopped', answers(true, false, true), 'partial'],
    ['a refused query leaves its part off', { is_pac_server_running: refused, is_mitm_server_running: () => true, check_proxy_status: () => true }, 'partial'],
  ])('on opening, %s: %s', async (_n, handlers, shield) => {
    useFakeShell({ handlers })
    const w = mount(NetworkIndicator, { attachTo: document.body })
    await flushPromises()
    expect(w.get('.network-indicator').attributes('data-shield')).toBe(shield)
    w.unmount()
  })

  it('greys the shield until the three first answers are in', async () => {
    let release!: (v: boolean) => void
    useFakeShell({ handlers: { ...answers(true, true, true), check_proxy_status: () => new Promise((r) => (release = r)) } })
    const w = mount(NetworkIndicator, { attachTo: document.body })
    await flushPromises()
    expect(w.get('.network-indicator').attributes('data-shield')).toBe('off')
    release(true)
    await flushPromises()
    expect(w.get('.network-indicator').attributes('data-shield')).toBe('on')
    w.unmount()
  })

  it('follows the status events and shows the parts in the order MITM, Proxy, PAC', async () => {
    const shell = useFakeShell({ handlers: answers(false, false, false) })
    const w = mount(NetworkIndicator, { attachTo: document.body })
    await flushPromises()
    shell.fire('pac_server_running', true)
    shell.fire('proxy_status_changed', true)
    await flushPromises()
    expect(w.get('.network-indicator').attributes('data-shield')).toBe('partial')
    await w.get('button.shield').trigger('click')
    expect(w.findAll('.part').map((p) => [p.attributes('data-part'), p.attributes('data-on')])).toEqual([
      ['MITM', 'false'], ['Proxy', 'true'], ['PAC', 'true'],
    ])
    shell.fire('mitm_server_running', true)
    await flushPromises()
    expect(w.get('.network-indicator').attributes('data-shield')).toBe('on')
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    await flushPromises()
    expect(w.findAll('.part')).toHaveLength(0)
    w.unmount()
    expect(shell.listenerCount('pac_server_running')).toBe(0)
  })
})
