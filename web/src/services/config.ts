// Service addresses: the installation's settings handed over by the shell, else
// the build's defaults (the local sandbox in a development build).
import { serviceSettings } from '@/platform'

const SANDBOX = 'http://127.0.0.1:8787'

export interface Services {
  apiUrl: string
  plavexApi: string
  oauthUrl: string
  oauthClientId: string
  redirectUrl: string
  pusherKey: string
  pusherCluster: string
  pusherHost?: string
  pusherPort?: number
  pusherTLS: boolean
  websiteUrl: string
  /** The Slack app's client id, for connecting the user's Slack account. */
  slackClientId: string
  /** The web calendar whose compose page a booking opens. */
  calendarUrl: string
}

export function services(): Services {
  const s = serviceSettings()
  const env = import.meta.env
  const trim = (u: string) => u.replace(/\/+$/, '')
  return {
    apiUrl: trim(s.apiUrl ?? env.VITE_API_URL ?? SANDBOX),
    plavexApi: trim(s.plavexApi ?? env.VITE_PLAVEX_API ?? `${SANDBOX}/plavex`),
    oauthUrl: trim(s.oauthUrl ?? env.VITE_OAUTH_URL ?? `${SANDBOX}/account`),
    oauthClientId: s.oauthClientId ?? env.VITE_OAUTH_CLIENT_ID ?? '9d2f6c1e-4b7a-4e0a-8c1d-3f5e7a9b2c4d',
    redirectUrl: s.redirectUrl ?? env.VITE_REDIRECT_URL ?? 'http://localhost:4000/callback',
    pusherKey: s.pusherKey ?? env.VITE_PUSHER_KEY ?? '0123456789abcdef0123',
    pusherCluster: s.pusherCluster ?? env.VITE_PUSHER_CLUSTER ?? 'mt1',
    pusherHost: s.pusherHost ?? (s.apiUrl || env.VITE_API_URL ? undefined : '127.0.0.1'),
    pusherPort: s.pusherPort ?? (s.apiUrl || env.VITE_API_URL ? undefined : 8787),
    pusherTLS: s.pusherTLS ?? !!(s.apiUrl || env.VITE_API_URL),
    websiteUrl: s.websiteUrl ?? 'https://velmora.app',
    slackClientId: s.slackClientId ?? env.VITE_SLACK_CLIENT_ID ?? '1000000000001.2000000000002',
    calendarUrl: trim(s.calendarUrl ?? env.VITE_CALENDAR_URL ?? 'https://outlook.office.com'),
  }
}
