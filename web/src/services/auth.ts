// The parts of sign-in that need no state: the authorization address, the redirect we wait for,
// the sign-up page and the timings.
import { app } from '@/platform'
import { services } from './config'

export const OAUTH_PORT = 4000
/** Time between a successful exchange and the dashboard. */
export const SIGN_IN_SETTLE_MS = 3000
/** The sign-in page offers "Try Again" after this long without an exchange. */
export const SIGN_IN_TIMEOUT_MS = 60_000

export const present = (v: unknown) => v !== undefined && v !== null && v !== false && v !== ''

export function authorizeUrl(state: string): string {
  const s = services()
  const query = new URLSearchParams({
    client_id: s.oauthClientId,
    redirect_uri: s.redirectUrl,
    response_type: 'code',
    state,
  })
  return `${s.oauthUrl}/oauth/authorize?${query.toString()}`
}

export function randomState(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16))
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')
}

/** The redirect we wait for: the callback path of the redirect address with our `state`. */
export function isOurCallback(url: string, state: string): boolean {
  try {
    const got = new URL(url)
    const want = new URL(services().redirectUrl)
    return got.pathname === want.pathname && got.searchParams.get('state') === state
  } catch {
    return false
  }
}

export function openSignUp(): Promise<unknown> {
  return app.openUrl(`${services().oauthUrl}/signup`).catch((e) => console.error('[openSignUp]', e))
}
