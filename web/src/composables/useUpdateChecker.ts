// Update checks: the periodic checker of the windows other than the updater, and its download.
import { updater, type UpdateInfo } from '@/platform'
import { updateAvailable } from '@/platform/events'
import { CHECK_INTERVAL_MS, MIN_CHECK_GAP_MS, realClock, type Clock } from '@/lib/updates'
import { useAppUpdateStore } from '@/stores/appUpdateStore'
import { useSessionStore } from '@/stores/sessionStore'
import { downloadInstallRestart } from './updateInstall'

/** The periodic checker of one window. */
export function createUpdateChecker(clock: Clock = realClock) {
  let timer: unknown
  let stores: { update: ReturnType<typeof useAppUpdateStore>; session: ReturnType<typeof useSessionStore> } | undefined
  let pending: UpdateInfo | null = null

  async function checkInBackground(): Promise<void> {
    if (!stores) {
      console.warn('[UpdateChecker] Skipping — store not initialized')
      return
    }
    const { update, session } = stores
    if (update.isChecking) {
      console.log('[UpdateChecker] Skipping — check already in progress')
      return
    }
    const since = clock.now() - update.lastCheckedAt
    if (update.lastCheckedAt && since < MIN_CHECK_GAP_MS) {
      const left = Math.ceil((MIN_CHECK_GAP_MS - since) / 1000)
      console.log(
        `[UpdateChecker] Skipping — last check was too recent (${left}s remaining before next check allowed)`,
        new Date(update.lastCheckedAt).toISOString(),
        MIN_CHECK_GAP_MS / 1000,
      )
      return
    }
    console.log('[UpdateChecker] Checking for updates...')
    update.setChecking(true)
    update.setLastCheckedAt(clock.now())
    try {
      const found = await updater.check()
      if (found) {
        pending = found
        update.setPendingVersion(found.version)
        console.log(`[UpdateChecker] Update found: v${found.version}`)
        const isInSession = !!session.active_session?.active_session_id
        await updateAvailable.emit({ version: found.version, isInSession }).catch((e) =>
          console.error('[UpdateChecker] Check failed:', e),
        )
      } else {
        pending = null
        update.setPendingVersion(null)
        console.log('[UpdateChecker] App is up to date — no update available')
      }
    } catch (e) {
      console.error('[UpdateChecker] Check failed:', e)
    } finally {
      update.setChecking(false)
    }
  }

  function start() {
    if (timer !== undefined) return
    console.log('[UpdateChecker] Starting — checking immediately, then every 30 min')
    stores = { update: useAppUpdateStore(), session: useSessionStore() }
    void checkInBackground()
    timer = clock.setInterval(() => void checkInBackground(), CHECK_INTERVAL_MS)
  }

  function stop() {
    if (timer !== undefined) clock.clearInterval(timer)
    timer = undefined
    stores = undefined
    pending = null
  }

  async function applyUpdate(): Promise<void> {
    if (!pending) return
    await downloadInstallRestart('Update download finished')
  }

  return {
    start,
    stop,
    checkInBackground,
    applyUpdate,
    setPending: (u: UpdateInfo | null) => (pending = u),
    hasPending: () => pending !== null,
  }
}

let windowChecker: ReturnType<typeof createUpdateChecker> | undefined

export function useUpdateChecker() {
  windowChecker ??= createUpdateChecker()
  return windowChecker
}
