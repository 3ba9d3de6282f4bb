import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useFakeShell } from '@/test-support'
import type { Handler } from '@/platform/fake'
import { useBlockerStore } from './blockerStore'

const refuse = (text: string) => () => {
  throw text
}
/** The core's blocker commands answering as on a quiet machine, with `changes` in their place. */
const core = (changes: Record<string, Handler> = {}) => ({
  handlers: {
    is_pac_server_running: () => true,
    generate_new_keypair: () => ({ certificate: 'x' }),
    start_pac_server: () => null,
    start_mitm: () => null,
    enable_proxy: () => null,
    is_mitm_server_running: () => false,
    check_proxy_status: () => false,
    ...changes,
  },
})

describe('website blocker', () => {
  beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}))
  afterEach(() => vi.restoreAllMocks())

  describe('a session\'s block', () => {
    it('stops a running PAC server, issues the certificate, then starts the three parts on the blocker\'s ports', async () => {
      const shell = useFakeShell(core())
      const blocker = useBlockerStore()
      await blocker.start(['facebook.com'])
      expect(shell.calls.map((c) => c.cmd)).toEqual([
        'is_pac_server_running', 'stop_pac_server', 'generate_new_keypair', 'start_pac_server', 'start_mitm', 'disable_proxy', 'enable_proxy',
      ])
      expect(shell.callsOf('start_pac_server')[0].args).toEqual({ port: 50001, mitmPort: 50000, blockedDomains: ['facebook.com', 'www.facebook.com'] })
      expect(shell.callsOf('start_mitm')[0].args).toEqual({ domains: ['facebook.com', 'www.facebook.com'] })
      expect(shell.callsOf('enable_proxy')[0].args).toEqual({ port: 50001 })
      expect(blocker.failed).toBe(false)
    })

    // Each refusal of a start's step leaves the sites unblocked: the block counts as failed, and the
    // other branches still run. A refused certificate alone is not one: the intercepting proxy then
    // fails on its own, and says so (below).
    it.each<[string, Record<string, Handler>, boolean]>([
      ['start_pac_server refused', { start_pac_server: refuse('bind failed') }, true],
      ['start_mitm refused', { start_mitm: refuse('refused') }, true],
      ['enable_proxy refused', { enable_proxy: refuse('ERROR: Access is denied.') }, true],
      ['disable_proxy before it refused', { disable_proxy: refuse('Failed to remove AutoConfigURL') }, true],
      ['the certificate refused', { generate_new_keypair: refuse('No access token found') }, false],
    ])('%s', async (_name, changes, failed) => {
      const shell = useFakeShell(core(changes))
      const blocker = useBlockerStore()
      await blocker.start(['a.com'])
      expect(blocker.failed).toBe(failed)
      expect(shell.callsOf('start_pac_server')).toHaveLength(1)
      expect(shell.callsOf('start_mitm')).toHaveLength(1)
    })

    it.each<[string, Record<string, Handler>]>([
      ['the PAC check refused', { is_pac_server_running: refuse('no') }],
      ['the first stop refused', { stop_pac_server: refuse('no') }],
    ])('%s ends the start, failed', async (_name, changes) => {
      const shell = useFakeShell(core(changes))
      const blocker = useBlockerStore()
      await expect(blocker.start(['a.com'])).rejects.toBe('no')
      expect(blocker.failed).toBe(true)
      expect(shell.callsOf('generate_new_keypair')).toHaveLength(0)
    })

    it('a new start begins unfailed', async () => {
      const shell = useFakeShell(core({ start_mitm: refuse('refused') }))
      const blocker = useBlockerStore()
      await blocker.start(['a.com'])
      shell.handlers.start_mitm = () => null
      await blocker.start(['a.com'])
      expect(blocker.failed).toBe(false)
    })

    // A part the start began that then goes down (a port another program holds, a listener that
    // ended) fails the block; its own stop, or a question answered while a server still binds, does not.
    it.each([
      ['the PAC server gives up', 'pac_server_running'],
      ['the intercepting proxy cannot bind', 'mitm_server_running'],
      ['the proxy setting is taken back', 'proxy_status_changed'],
    ])('%s after the start: failed', async (_name, event) => {
      const shell = useFakeShell(core())
      const blocker = useBlockerStore()
      await blocker.start(['a.com'])
      shell.fire(event, true)
      expect(blocker.failed).toBe(false)
      shell.fire(event, false)
      expect(blocker.failed).toBe(true)
    })

    it('answers to its own questions and its own teardown do not fail it', async () => {
      const shell = useFakeShell(core({
        // The core sends the answer as an event too, before the reply; a server still binding is not running.
        is_pac_server_running: () => (shell.fire('pac_server_running', false), false),
        is_mitm_server_running: () => (shell.fire('mitm_server_running', false), false),
        check_proxy_status: () => (shell.fire('proxy_status_changed', false), false),
        stop_pac_server: () => (shell.fire('pac_server_running', false), null),
        stop_mitm: () => (shell.fire('mitm_server_running', false), null),
        disable_proxy: () => (shell.fire('proxy_status_changed', false), null),
      }))
      const blocker = useBlockerStore()
      await blocker.start(['a.com'])
      await blocker.refresh()
      expect(blocker.failed).toBe(false)
      await blocker.stop()
      expect(blocker.failed).toBe(false)
      // Stopped, the block follows the events no more.
      expect(shell.listenerCount('pac_server_running')).toBe(0)
    })

    // The page is left while the certificate is still asked for: the teardown has switched the
    // blocker off, and the start must not switch it on again behind it.
    it('a stop while the start waits ends the start there', async () => {
      let issue!: (v: unknown) => void
      const shell = useFakeShell(core({ generate_new_keypair: () => new Promise((r) => (issue = r)) }))
      const blocker = useBlockerStore()
      const started = blocker.start(['a.com'])
      await vi.waitFor(() => expect(shell.callsOf('generate_new_keypair')).toHaveLength(1))
      await blocker.stop()
      issue({ certificate: 'x' })
      await started
      expect(shell.calls.map((c) => c.cmd).slice(-3)).toEqual(['stop_pac_server', 'stop_mitm', 'disable_proxy'])
      expect(['start_pac_server', 'start_mitm', 'enable_proxy'].flatMap((c) => shell.callsOf(c))).toEqual([])
      expect(blocker.failed).toBe(false)
    })

    it('stopping runs every step even when one is refused, and reports the failures together', async () => {
      const shell = useFakeShell({ handlers: { stop_pac_server: refuse('gone'), stop_mitm: refuse('also gone') } })
      await expect(useBlockerStore().stop()).rejects.toBe('stop_pac_server: gone; stop_mitm: also gone')
      expect(shell.callsOf('disable_proxy')).toHaveLength(1)
    })

    it('a certificate request that never answers holds the start at most the bounded wait', async () => {
      vi.useFakeTimers()
      try {
        const shell = useFakeShell(core({ is_pac_server_running: () => false, generate_new_keypair: () => new Promise(() => {}) }))
        const started = useBlockerStore().start(['a.com'])
        await vi.advanceTimersByTimeAsync(19_000)
        expect(shell.callsOf('start_pac_server')).toHaveLength(0)
        await vi.advanceTimersByTimeAsync(1_500)
        await started
        expect(shell.callsOf('enable_proxy')).toHaveLength(1)
      } finally {
        vi.useRealTimers()
      }
    })
  })

  it('the parts one by one use the blocker\'s ports, and the proxy starts only once its certificate is issued', async () => {
    const shell = useFakeShell(core({ generate_new_keypair: refuse('No access token found') }))
    const blocker = useBlockerStore()
    await blocker.setPac(true, ['a.com'])
    await blocker.setProxy(true)
    await expect(blocker.setMitm(true, ['a.com'])).rejects.toBe('No access token found')
    await blocker.setPac(false, [])
    await blocker.setProxy(false)
    await blocker.setMitm(false, [])
    expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['start_pac_server', { port: 50001, mitmPort: 50000, blockedDomains: ['a.com'] }],
      ['enable_proxy', { port: 50001 }],
      ['generate_new_keypair', { domains: ['a.com'] }],
      ['stop_pac_server', {}],
      ['disable_proxy', {}],
      ['stop_mitm', {}],
    ])
  })
})
