import { describe, expect, it } from 'vitest'
import { authMiddleware } from './guard'
import { useFakeShell } from '@/test-support'

const signedIn = { corvanti_access_token: 't', user: { id: 1 } }
describe('authMiddleware', () => {
  it.each<[string, Record<string, unknown>, string, string | undefined]>([
    ['signed in at /', signedIn, '/', '/main'],
    ['signed in elsewhere', signedIn, '/lobby', undefined],
    ['no token, public', {}, '/developer', undefined],
    ['no token, /permission', { corvanti_access_token: '' }, '/permission', undefined],
    ['no token, /updater/', {}, '/updater/', undefined],
    ['no token, /mini', {}, '/mini', undefined],
    ['no token, private', { corvanti_access_token: null }, '/lobby', '/'],
    ['no token, /ai-test', {}, '/ai-test', '/'],
    ['token but empty-text user', { corvanti_access_token: 't', user: '' }, '/main', '/'],
  ])('%s', async (_name, store, path, expected) => {
    useFakeShell({ store })
    expect(await authMiddleware(path)).toBe(expected)
  })

  it('clears a token that has no user', async () => {
    const shell = useFakeShell({ store: { corvanti_access_token: 't' } })
    expect(await authMiddleware('/main')).toBe('/')
    expect(shell.store.get('corvanti_access_token')).toBeNull()
  })
})
