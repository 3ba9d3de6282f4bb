import { defineStore } from 'pinia'
import { ref } from 'vue'
import { stopPresenceDetector } from '@/platform/commands'
import { getStore, type AppStore } from '@/services/storage'
import { fillNullSlots, prefillPresent, withSlot, withStoredSlots, type CompletedSlot } from '@/lib/presence'
import type { PresenceRecord } from '@/types/presence'
import { useScoreStore, type PresenceEntry } from './scoreStore'

async function readEntries(store: AppStore): Promise<PresenceEntry[]> {
  const list = await store.get('presences')
  return Array.isArray(list) ? list : []
}

// The presence record of the open participation and how far it has been filled. This store is its
// one owner: the session page's tracking changes it only through the actions below, which keep it
// in the settings store under `presences` (this participation's entry alone) and, after each
// slot, on the server. The presence card and bar, the score upload and the mini window's feed read
// it; in the mini window it holds the record the main window reports.
export const usePresenceStore = defineStore('presenceStore', () => {
  const index = ref(0)
  const attackIndex = ref(0)
  const totalIndex = ref(0)
  const data = ref<PresenceRecord>([])
  const isSaving = ref(false)

  let participation: number | undefined
  // The stored entry as this visit keeps it.
  let entry: PresenceEntry | null = null
  // The stored record is taken once a visit; the saves wait until it has been.
  let adoption: Promise<boolean> | null = null
  // A save or an adoption still under way when the page is opened anew belongs to the visit before.
  let visit = 0

  /** A new visit of the session page: nothing recorded, nothing taken from the settings store. */
  function reset() {
    visit++
    index.value = 0
    attackIndex.value = 0
    totalIndex.value = 0
    data.value = []
    isSaving.value = false
    participation = undefined
    entry = null
    adoption = null
  }

  /** The participation's `total` slots, empty but for what this visit holds already, and the slot of now. */
  function start(participationId: number, total: number, now: number) {
    participation = participationId
    totalIndex.value = total
    data.value = fillNullSlots(data.value, Array.from({ length: total }, () => null))
    index.value = now
  }

  /**
   * Takes this participation's stored record, once a visit. Entries of other participations are
   * removed. A stored record with one value for each slot fills the slots this visit has not
   * recorded or pre-filled yet; without one, the record as it stands becomes the stored entry.
   * When the participation has no time left the record is at its end: the index moves to the
   * stored record's length (0 without one) and the answer is true, for nothing more is to be
   * recorded.
   */
  function adopt(timeLeft: number | null | undefined): Promise<boolean> {
    adoption ??= (async () => {
      const pid = participation
      const mine = visit
      if (pid === undefined) return false
      const store = await getStore()
      const all = await readEntries(store)
      if (mine !== visit) return false
      const list = all.filter((e) => e?.pSessionId === pid)
      const stored = list[0]
      const valid = !!stored && Array.isArray(stored.presence) && stored.presence.length === totalIndex.value
      if (valid) {
        entry = stored
        attackIndex.value = stored.attackIndex
        data.value = withStoredSlots(data.value, stored.presence)
        if (list.length !== all.length) await store.set('presences', list)
      } else {
        entry = { pSessionId: pid, presence: [...data.value], attackIndex: index.value }
        attackIndex.value = index.value
        await store.set('presences', [entry])
      }
      if (timeLeft) return false
      index.value = valid ? stored.presence.length : 0
      return true
    })()
    return adoption
  }

  /**
   * Keeps the record: this participation's entry in the settings store (whose handle saves it),
   * then on the server. Marked as saving until the server has it; a refused save stays marked
   * until a later one succeeds, and every save sends the whole record.
   */
  async function keep() {
    const pid = participation
    const mine = visit
    if (pid === undefined) return
    isSaving.value = true
    try {
      // A save before the stored record is taken would write over it.
      await adoption?.catch(() => undefined)
      if (mine !== visit) return
      entry = { ...(entry ?? { pSessionId: pid, attackIndex: index.value }), presence: [...data.value] }
      await (await getStore()).set('presences', [entry])
      await useScoreStore().savePresenceData(pid, entry)
      if (mine === visit) isSaving.value = false
    } catch (e) {
      console.error('[presence] save:', e)
    }
  }

  /** Every empty slot up to `upTo` holds 100 (the plan and breathing phases count as present). */
  function prefill(upTo: number) {
    data.value = prefillPresent(data.value, upTo)
    index.value = upTo
    void keep()
  }

  /** A completed slot. */
  function recordSlot(slot: CompletedSlot) {
    data.value = withSlot(data.value, slot)
    index.value = slot.index
    void keep()
  }

  /** Tells the core's presence-detector program to stop; a refusal is of no matter. */
  const stopDetector = () => stopPresenceDetector().then(() => undefined, () => undefined)

  /**
   * The celebration begins: the detector program stops, the record shown empties, and the stored
   * entry of the participation notes the slot at which the celebration was entered.
   */
  async function close(participationId: number, celebrateIndex: number) {
    void stopDetector()
    data.value = []
    index.value = 0
    const store = await getStore()
    const list = await readEntries(store)
    const mine = list.find((e) => e?.pSessionId === participationId)
    if (!mine) return
    mine.celebrateIndex = celebrateIndex
    if (entry?.pSessionId === participationId) entry = { ...entry, celebrateIndex }
    await store.set('presences', list)
  }

  /** The record the main window reports, shown in the mini window; each part only when it came. */
  function mirror(record: PresenceRecord | undefined, at: number | undefined) {
    if (record) data.value = record
    if (at !== undefined) index.value = at
  }

  return {
    index, attackIndex, totalIndex, data, isSaving,
    reset, start, adopt, prefill, recordSlot, close, stopDetector, mirror,
  }
})
