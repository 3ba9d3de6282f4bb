import { describe, expect, it } from 'vitest'
import { getStore, initStorage, storageDefaults } from './storage'
import { useFakeShell } from '@/test-support'

describe('initStorage', () => {
  it('writes all ten defaults on a first start and saves', async () => {
    const shell = useFakeShell()
    expect(await initStorage()).toBe(true)
    expect(Object.keys(shell.saved)).toEqual(storageDefaults().map(([k]) => k))
    expect(shell.saved.quick_start).toMatchObject({ name: 'Quick Start Session', type: 'drop-in', is_public: 1, duration: 60 })
  })

  it('writes nothing over held keys, a stored null included, and keeps fresh', async () => {
    const held = Object.fromEntries(storageDefaults().map(([k]) => [k, null]))
    const shell = useFakeShell({ store: { ...held, fresh: false } })
    expect(await initStorage()).toBe(false)
    expect(shell.store.get('user')).toBeNull()
    expect(shell.callsOf('plugin:store|set')).toHaveLength(0)
  })
})

describe('the window\'s handle', () => {
  it('keeps the server\'s website list in the file with one write and one save', async () => {
    const shell = useFakeShell()
    const store = await getStore()
    shell.calls.length = 0
    await store.saveWebsites([{ name: 'Reddit', url: 'reddit.com', category: 'social-media' }])
    expect(shell.calls.map((c) => c.cmd)).toEqual(['plugin:store|set', 'plugin:store|save'])
    expect(shell.saved.websites).toEqual([{ name: 'Reddit', url: 'reddit.com', category: 'social-media' }])
  })
})
