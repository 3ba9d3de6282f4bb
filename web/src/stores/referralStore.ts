import { defineStore } from 'pinia'
import { apiFetch } from '@/services/api'

// The user's referral code and e-mail invitations.
export const useReferralStore = defineStore('referralStore', () => {
  /** The referral code; rejects with the client's error when it cannot be had. */
  async function getReferral(): Promise<string> {
    const reply = await apiFetch<{ data?: { referral_code?: string } }>('/api/v1/referral')
    const code = reply?.data?.referral_code
    if (typeof code !== 'string' || !code) throw { message: 'No referral code in the reply.' }
    return code
  }

  function sendInvite(emails: string[]) {
    return apiFetch('/api/v1/referral/invite', { method: 'POST', body: { emails } })
  }

  return { getReferral, sendInvite }
})
