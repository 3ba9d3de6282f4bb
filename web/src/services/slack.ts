// The user's Slack account: connecting it (Slack's authorization page in the browser) and setting
// the Slack status for a focus session.
import { openSlackOauth, setPresence } from '@/platform/commands'
import { services } from './config'
import { getStore } from './storage'

/** Opens Slack's authorization page, asking to set the user's status, with the product API's callback. */
export function openSlackAuthorization(): Promise<string> {
  const s = services()
  return openSlackOauth(s.slackClientId, `${s.apiUrl}/api/v1/callback/slack`, 'users:write')
}

/** Sets the Slack status for `minutes`; nothing without a connected account or without minutes. */
export async function setSlackStatus(minutes: number | null | undefined): Promise<void> {
  const token = await (await getStore()).getSlackToken()
  if (typeof token === 'string' && token !== '' && minutes) await setPresence(Number(minutes) * 60)
}
