import { describe, expect, it, vi } from 'vitest'
import { loadStore, type StoreHandle } from '@/platform'
import { useFakeShell } from '@/test-support'

/** A fake shell whose saves wait until the test lets them finish. */
function shellWithHeldSaves(store: Record<string, unknown> = {}) {
  const shell = useFakeShell({ store })
  const save = shell.handlers['plugin:store|save']
  let release = () => {}
  const held = new Promise<void>((resolve) => (release = resolve))
  shell.handlers['plugin:store|save'] = async (args) => {
    await held
    return save(args)
  }
  return { shell, release }
}

describe('loadStore', () => {
  // A caller that saw its write settle may quit or hand over at once: the file must hold the
  // value by then.
  it.each<[string, (s: StoreHandle) => Promise<unknown>, Record<string, unknown>]>([
    ['set', (s) => s.set('theme', 'dark'), { theme: 'dark', fresh: true }],
    ['delete', (s) => s.delete('fresh'), {}],
    ['clear', (s) => s.clear(), {}],
  ])('with auto-saving, %s settles only once the store is saved', async (_name, write, saved) => {
    const { shell, release } = shellWithHeldSaves({ fresh: true })
    const store = await loadStore({ autoSave: true })
    let settled = false
    const writing = write(store).then(() => (settled = true))
    await vi.waitFor(() => expect(shell.callsOf('plugin:store|save')).toHaveLength(1))
    await new Promise((resolve) => setTimeout(resolve, 10))
    expect(settled).toBe(false)
    release()
    await writing
    expect(shell.saved).toEqual(saved)
  })

  it('without auto-saving, writes reach the file only through save', async () => {
    const shell = useFakeShell()
    const store = await loadStore({ autoSave: false })
    await store.set('theme', 'dark')
    expect(shell.callsOf('plugin:store|save')).toHaveLength(0)
    await store.save()
    expect(shell.saved).toEqual({ theme: 'dark' })
  })

  it('asks the shell to load the store once a window, however many handles it opens, and again after a refusal', async () => {
    const shell = useFakeShell({ store: { theme: 'dark' } })
    const load = shell.handlers['plugin:store|load']
    let refuse = true
    shell.handlers['plugin:store|load'] = (args) => {
      if (refuse) throw 'the store is not ready'
      return load(args)
    }
    await expect(loadStore({ autoSave: false })).rejects.toBe('the store is not ready')
    refuse = false
    const handles = await Promise.all([loadStore({ autoSave: false }), loadStore({ autoSave: true })])
    expect(await (await loadStore({ autoSave: false })).get('theme')).toBe('dark')
    expect(handles).toHaveLength(2)
    expect(shell.callsOf('plugin:store|load')).toHaveLength(2)
  })

  it('tells a stored null from a missing key', async () => {
    useFakeShell({ store: { user: null } })
    const store = await loadStore({ autoSave: false })
    expect(await store.get('user')).toBeNull()
    expect(await store.has('user')).toBe(true)
    expect(await store.get('theme')).toBeUndefined()
    expect(await store.has('theme')).toBe(false)
  })

  it('reads several keys in one round trip, leaving out the absent ones and keeping a stored null', async () => {
    const shell = useFakeShell({ store: { theme: 'dark', user: null, fresh: false } })
    const store = await loadStore({ autoSave: false })
    expect(await store.getMany(['theme', 'user', 'blocklist'])).toEqual({ theme: 'dark', user: null })
    expect(shell.callsOf('plugin:store|entries')).toHaveLength(1)
    expect(shell.callsOf('plugin:store|get')).toHaveLength(0)
  })

  it('rejects a write whose save fails', async () => {
    const shell = useFakeShell()
    shell.handlers['plugin:store|save'] = () => {
      throw 'No space left on device (os error 28)'
    }
    const store = await loadStore({ autoSave: true })
    await expect(store.set('theme', 'dark')).rejects.toBe('No space left on device (os error 28)')
  })
})
