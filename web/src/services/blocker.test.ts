import { describe, expect, it } from 'vitest'
import { useFakeShell } from '@/test-support'
import { blockerDomains, expandBlockedDomains, initiateBlocker, isValidHost, stopBlocker } from './blocker'

describe('domain list', () => {
  it.each([
    [['https://www.example.com/'], ['example.com', 'www.example.com']],
    [['example.com', 'www.example.com'], ['example.com', 'www.example.com']],
    [['http://news.example.com/world/'], ['news.example.com/world', 'www.news.example.com/world']],
    [['HTTPS://Example.com//'], ['HTTPS://Example.com/', 'www.HTTPS://Example.com/']],
    [['a.com', 'b.com', 'a.com'], ['a.com', 'www.a.com', 'b.com', 'www.b.com']],
  ])('%j gives %j', (given, domains) => {
    expect(expandBlockedDomains(given)).toEqual(domains)
  })

  it.each([
    ['example.com', true],
    ['a-b.example.co.uk', true],
    ['localhost', false],
    ['example.com/path', false],
    ['', false],
    [`${'a'.repeat(61)}.com`, false], // 65 characters: too long to name a certificate
    ['-bad.com', false],
  ])('%s is a valid host: %s', (name, valid) => {
    expect(isValidHost(name)).toBe(valid)
  })

  // The certificate request is named after the first entry: the first valid host goes first,
  // wherever it stands, and everything else keeps its order.
  it.each([
    ['first', ['example.com', 'site.org/path'], ['example.com', 'www.example.com', 'site.org/path', 'www.site.org/path']],
    ['second, as the "www." form', ['localhost'], ['www.localhost', 'localhost']],
    ['in the middle', ['site.org/a', 'example.com', 'site.org/b'], ['example.com', 'site.org/a', 'www.site.org/a', 'www.example.com', 'site.org/b', 'www.site.org/b']],
    ['last', ['site.org/a', 'site.org/b', 'z.io'], ['z.io', 'site.org/a', 'www.site.org/a', 'site.org/b', 'www.site.org/b', 'www.z.io']],
    ['nowhere', ['site.org/a'], ['site.org/a', 'www.site.org/a']],
  ])('a valid host given %s goes first', (_where, given, domains) => {
    expect(blockerDomains(given)).toEqual(domains)
  })

  it('drops blank entries and puts a valid host first; paths stay', () => {
    expect(blockerDomains(['', '  ', 'https://', 'news.site.com/sport', 'youtube.com'])).toEqual([
      'youtube.com', 'news.site.com/sport', 'www.news.site.com/sport', 'www.youtube.com',
    ])
    expect(blockerDomains([`${'x'.repeat(70)}.com`, 'facebook.com'])[0]).toBe('facebook.com')
    expect(blockerDomains(undefined)).toEqual([])
    expect(blockerDomains(['only.example/path'])).toEqual(['only.example/path', 'www.only.example/path'])
  })
})

describe('starting and stopping', () => {
  it('stops a running PAC server, issues the certificate, then starts the three branches', async () => {
    const shell = useFakeShell({
      handlers: {
        is_pac_server_running: () => true,
        generate_new_keypair: () => ({ certificate: 'x' }),
        start_pac_server: () => null,
        start_mitm: () => null,
        enable_proxy: () => null,
      },
    })
    await initiateBlocker(['facebook.com'])
    expect(shell.calls.map((c) => c.cmd)).toEqual([
      'is_pac_server_running', 'stop_pac_server', 'generate_new_keypair', 'start_pac_server', 'start_mitm', 'disable_proxy', 'enable_proxy',
    ])
    expect(shell.callsOf('start_pac_server')[0].args).toEqual({ port: 50001, mitmPort: 50000, blockedDomains: ['facebook.com', 'www.facebook.com'] })
    expect(shell.callsOf('enable_proxy')[0].args).toEqual({ port: 50001 })
  })

  it('a refused certificate request does not stop the start; a refused branch leaves the others', async () => {
    const shell = useFakeShell({
      handlers: {
        is_pac_server_running: () => false,
        generate_new_keypair: () => { throw 'API error: refused' },
        start_pac_server: () => { throw 'bind failed' },
        start_mitm: () => null,
        enable_proxy: () => null,
      },
    })
    await initiateBlocker([])
    expect(shell.callsOf('enable_proxy')).toHaveLength(1)
    expect(shell.callsOf('start_mitm')[0].args).toEqual({ domains: [] })
  })

  it('a refused PAC check ends the start', async () => {
    const shell = useFakeShell({ handlers: { is_pac_server_running: () => { throw 'no' } } })
    await expect(initiateBlocker(['a.com'])).rejects.toBe('no')
    expect(shell.callsOf('generate_new_keypair')).toHaveLength(0)
  })

  it('stopping runs every step even when one is refused, and reports the failures together', async () => {
    const shell = useFakeShell({ handlers: { stop_pac_server: () => { throw 'gone' }, stop_mitm: () => { throw 'also gone' } } })
    await expect(stopBlocker()).rejects.toBe('stop_pac_server: gone; stop_mitm: also gone')
    expect(shell.callsOf('disable_proxy')).toHaveLength(1)
  })
})

describe('a certificate request that never answers', () => {
  it('holds the start at most the bounded wait', async () => {
    const { vi } = await import('vitest')
    vi.useFakeTimers()
    try {
      const shell = useFakeShell({
        handlers: {
          is_pac_server_running: () => false,
          generate_new_keypair: () => new Promise(() => {}),
          start_pac_server: () => null,
          start_mitm: () => null,
          enable_proxy: () => null,
        },
      })
      const started = initiateBlocker(['a.com'])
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
