// The presence score of the open participation, sent to the server every 10 seconds while the
// session page runs, from the record the presence store keeps.
import { PRESENCE_UPLOAD_MS, presenceScore } from '@/lib/presence'
import { usePresenceStore } from '@/stores/presenceStore'
import { useScoreStore } from '@/stores/scoreStore'

export function usePresenceUpload(participationId: () => number | undefined) {
  const presence = usePresenceStore()
  const scores = useScoreStore()
  let upload: ReturnType<typeof setInterval> | undefined

  function startUpload() {
    stopUpload()
    upload = setInterval(() => {
      const pid = participationId()
      if (pid === undefined) return
      scores.updatePresence(pid, presenceScore(presence.data, presence.index)).catch(() => undefined)
    }, PRESENCE_UPLOAD_MS)
  }

  function stopUpload() {
    if (upload !== undefined) clearInterval(upload)
    upload = undefined
  }

  return { startUpload, stopUpload }
}
