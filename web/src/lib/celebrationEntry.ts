// Leaving the attack phase for the celebration ("Enter Celebrate Phase").
//
// The server must accept the phase change before presence tracking stops: stopping first would
// leave the session page tracking nothing while the change may still be refused, and its
// 10-second average upload would report 0 for a user who is still working.
import { loadStore } from '@/platform'
import { stopPresenceDetector } from '@/platform/commands'
import { useAppStates } from '@/stores/appStates'
import { usePresenceStore } from '@/stores/presenceStore'
import type { PresenceEntry } from './focusCalls'

export interface CelebrationEntry {
  participationId: number
  /** PUT the participation's phase; a rejection keeps the user in the attack phase. */
  updatePhase: (pid: number, phase: 'celebrate') => Promise<unknown>
  /** Stops the page's in-page tracking (camera, sampler, slots). */
  stopPresenceDetection: () => void | Promise<void>
  /** Opens the celebration of a participation. */
  navigate: (path: string) => Promise<unknown>
}

/**
 * Enters the celebrate phase. Resolves once the celebration has been opened; rejects with the
 * server's refusal, in which case tracking goes on as before.
 */
export async function enterCelebratePhase(entry: CelebrationEntry): Promise<void> {
  const presence = usePresenceStore()
  // The slot reached at the moment of entry, before anything is reset.
  const celebrateIndex = presence.index
  await entry.updatePhase(entry.participationId, 'celebrate')

  useAppStates().isPresenceEnabled = false
  await stopPresenceDetector().catch(() => undefined)
  await entry.stopPresenceDetection()
  presence.data = []
  presence.index = 0

  const store = await loadStore({ autoSave: false })
  const presences = (await store.get<PresenceEntry[]>('presences')) ?? []
  const mine = Array.isArray(presences) ? presences.find((p) => String(p?.pSessionId) === String(entry.participationId)) : undefined
  if (mine) {
    mine.celebrateIndex = celebrateIndex
    await store.set('presences', presences)
    await store.save()
  }
  await entry.navigate(`/session/celebrate/${entry.participationId}`)
}
