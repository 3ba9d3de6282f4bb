import { describe, expect, it } from 'vitest'
import { authorizeUrl, isOurCallback } from './auth'
import { useFakeShell } from '@/test-support'

describe('sign-in redirect', () => {
  it.each([
    ['http://localhost:4000/callback?code=a&state=s1', true],
    ['http://localhost:4000/callback?error=access_denied&state=s1', true],
    ['http://localhost:4000/callback?code=a', false],
    ['http://localhost:4000/callback?code=a&state=other', false],
    ['http://localhost:4000/favicon.ico?state=s1', false],
    ['not a url', false],
  ])('%s accepted: %s', (url, ok) => {
    useFakeShell({ services: { redirectUrl: 'http://localhost:4000/callback' } })
    expect(isOurCallback(url, 's1')).toBe(ok)
  })

  it('builds the authorization address with the state last', () => {
    useFakeShell({ services: { oauthUrl: 'http://acct.test', oauthClientId: 'cid', redirectUrl: 'http://localhost:4000/callback' } })
    expect(authorizeUrl('s1')).toBe(
      'http://acct.test/oauth/authorize?client_id=cid&redirect_uri=http%3A%2F%2Flocalhost%3A4000%2Fcallback&response_type=code&state=s1',
    )
  })
})
