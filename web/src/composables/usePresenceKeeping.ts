// What the session page does with the presence record: keeps it in the settings store under
// `presences` (one entry, this participation's), sends it to the server after each slot, and
// sends the presence score every 10 seconds.
import { getStore } from '@/services/storage'
import { PRESENCE_UPLOAD_MS, presenceScore, slotCount } from '@/lib/presence'
import { usePresenceStore } from '@/stores/presenceStore'
import type { PresenceRecord } from '@/types/presence'
import { useScoreStore, type PresenceEntry } from '@/stores/scoreStore'

/** The record with every recorded value of `update` copied in by position; the longer length wins. */
export function mergeRecord(into: PresenceRecord, update: PresenceRecord): PresenceRecord {
  const out = into.length >= update.length ? [...into] : [...into, ...Array.from({ length: update.length - into.length }, () => null)]
  update.forEach((v, i) => {
    if (v !== null && v !== undefined) out[i] = v
  })
  return out
}

async function readEntries(): Promise<PresenceEntry[]> {
  const list = await (await getStore()).get('presences')
  return Array.isArray(list) ? list : []
}

async function writeEntries(list: PresenceEntry[]) {
  const store = await getStore()
  await store.set('presences', list)
  await store.save()
}

export interface PresenceKeepingOptions {
  participationId: () => number | undefined
  /** Seconds from the participation's start to the session's end. */
  duration: () => number
  /** The participation's seconds left when the page loaded. */
  timeLeft: () => number | null | undefined
  /** Ends tracking (a session without time left records nothing more). */
  stopTracking: () => void
}

export function usePresenceKeeping(options: PresenceKeepingOptions) {
  const presence = usePresenceStore()
  const scores = useScoreStore()
  let entry: PresenceEntry | null = null
  let initiated = false
  let upload: ReturnType<typeof setInterval> | undefined

  async function onInitiated(record: PresenceRecord) {
    const pid = options.participationId()
    if (initiated || pid === undefined) return
    initiated = true
    try {
      const all = await readEntries()
      const list = all.filter((e) => e?.pSessionId === pid)
      if (list.length !== all.length) await writeEntries(list)
      const stored = list[0]
      const valid = stored && Array.isArray(stored.presence) && stored.presence.length === slotCount(options.duration())
      if (valid) {
        entry = stored
        presence.data = [...stored.presence]
      } else {
        entry = { pSessionId: pid, presence: record, attackIndex: presence.index }
        presence.data = [...record]
        await writeEntries([entry])
      }
      if (!options.timeLeft()) {
        presence.index = valid ? stored.presence.length : 0
        options.stopTracking()
      }
    } catch (e) {
      console.error('[presence] stored record:', e)
    }
  }

  async function onDetectUpdate(record: PresenceRecord) {
    presence.data = mergeRecord(presence.data, record)
    const pid = options.participationId()
    if (pid === undefined) return
    presence.isSaving = true
    entry = { ...(entry ?? { pSessionId: pid, attackIndex: presence.index }), presence: [...presence.data] }
    try {
      await writeEntries([entry])
      await scores.savePresenceData(pid, entry)
      presence.isSaving = false
    } catch (e) {
      // Left marked as saving until a later save succeeds; every save sends the whole record.
      console.error('[presence] save:', e)
    }
  }

  function startUpload() {
    stopUpload()
    upload = setInterval(() => {
      const pid = options.participationId()
      if (pid === undefined) return
      scores.updatePresence(pid, presenceScore(presence.data, presence.index)).catch(() => undefined)
    }, PRESENCE_UPLOAD_MS)
  }

  function stopUpload() {
    if (upload !== undefined) clearInterval(upload)
    upload = undefined
  }

  /** Notes the slot at which the celebration was entered in the stored entry. */
  async function recordCelebrateIndex(index: number) {
    const pid = options.participationId()
    const list = await readEntries()
    const mine = list.find((e) => e?.pSessionId === pid)
    if (!mine) return
    mine.celebrateIndex = index
    await writeEntries(list)
  }

  return { onInitiated, onDetectUpdate, startUpload, stopUpload, recordCelebrateIndex }
}
