import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useFakeShell } from '@/test-support'
import type { PresenceRecord } from '@/types/presence'
import { usePresenceStore } from './presenceStore'

const PID = 41
// A minute from the participation's start to the session's end: 12 slots.
const SLOTS = 12
const empty = (): PresenceRecord => Array.from({ length: SLOTS }, () => null)
const full = (value: number): PresenceRecord => Array.from({ length: SLOTS }, () => value)
const slots = (...first: (number | null)[]): PresenceRecord => [...first, ...Array(SLOTS - first.length).fill(null)]

/** The product API's score calls: what each PUT sent, refused while `refuse` holds. */
function scoreService() {
  const sent: { path: string; body: any }[] = []
  const service = { sent, refuse: false }
  vi.stubGlobal('fetch', vi.fn(async (url: string, init: RequestInit) => {
    sent.push({ path: new URL(url).pathname, body: JSON.parse(String(init.body ?? 'null')) })
    return service.refuse
      ? new Response('{"message":"Server Error"}', { status: 500 })
      : new Response('{"data":null}', { status: 200 })
  }))
  return service
}

/** Lets the store's saves, each a few bridge calls and a request, run to their end. */
const settle = () => vi.waitFor(() => expect(usePresenceStore().isSaving).toBe(false))

describe('presence record', () => {
  beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}))
  afterEach(() => {
    vi.unstubAllGlobals()
    vi.restoreAllMocks()
  })

  describe('adopting the stored record', () => {
    it.each<[string, PresenceRecord | undefined, boolean]>([
      ['a record of this participation with a slot for each 5 seconds is reused', slots(100, 80), true],
      ['a record one slot short is not', Array(SLOTS - 1).fill(100), false],
      ['a record one slot long is not', Array(SLOTS + 1).fill(100), false],
      ['an empty record is not', [], false],
      ['no record', undefined, false],
    ])('%s', async (_name, stored, reused) => {
      const other = { pSessionId: 7, presence: full(50), attackIndex: 0 }
      const shell = useFakeShell({ store: { presences: stored ? [other, { pSessionId: PID, presence: stored, attackIndex: 3 }] : [other] } })
      const presence = usePresenceStore()
      presence.start(PID, SLOTS, 2)
      await presence.adopt(600)
      expect(presence.data).toEqual(reused ? stored : empty())
      expect(presence.attackIndex).toBe(reused ? 3 : 2)
      // Only this participation's entry is kept: the one found, or a new one with the slots made now.
      expect(shell.saved.presences).toEqual([reused ? { pSessionId: PID, presence: stored, attackIndex: 3 } : { pSessionId: PID, presence: empty(), attackIndex: 2 }])
    })

    it('takes the record once a visit, and again on the next', async () => {
      const shell = useFakeShell({ store: { presences: [{ pSessionId: PID, presence: full(70), attackIndex: 0 }] } })
      const presence = usePresenceStore()
      presence.start(PID, SLOTS, 0)
      await presence.adopt(600)
      shell.store.set('presences', [{ pSessionId: PID, presence: full(20), attackIndex: 0 }])
      await presence.adopt(600)
      expect(presence.data).toEqual(full(70))
      presence.reset()
      presence.start(PID, SLOTS, 0)
      await presence.adopt(600)
      expect(presence.data).toEqual(full(20))
    })

    // What this visit recorded or pre-filled before the stored record came stays; the stored values
    // fill only the slots still empty, and the next save keeps both.
    it('keeps the slots this visit has already recorded or pre-filled', async () => {
      const shell = useFakeShell({ store: { presences: [{ pSessionId: PID, presence: slots(20, 40, 60, 80, null, 30), attackIndex: 1 }] } })
      const service = scoreService()
      const presence = usePresenceStore()
      presence.start(PID, SLOTS, 2)
      const adopted = presence.adopt(600)
      presence.prefill(2)
      presence.recordSlot({ index: 5, value: 90 })
      await adopted
      await settle()
      const record = slots(100, 100, 100, 80, null, 90)
      expect(presence.data).toEqual(record)
      expect(shell.saved.presences).toEqual([{ pSessionId: PID, presence: record, attackIndex: 1 }])
      expect(service.sent.at(-1)).toEqual({ path: `/api/v1/scores/${PID}/data`, body: { data: { pSessionId: PID, presence: record, attackIndex: 1 } } })
    })

    it.each([
      ['with its stored record, ends at its end', slots(20, 40), SLOTS],
      ['without one, ends at the first slot', undefined, 0],
    ])('a participation without time left, %s', async (_name, stored, index) => {
      useFakeShell({ store: { presences: stored ? [{ pSessionId: PID, presence: stored, attackIndex: 0 }] : [] } })
      const presence = usePresenceStore()
      presence.start(PID, SLOTS, 5)
      expect(await presence.adopt(0)).toBe(true)
      expect(presence.index).toBe(index)
    })
  })

  it('keeps each completed slot in the store, saved once, and on the server; a refused save stays marked until one succeeds', async () => {
    const shell = useFakeShell({ store: { presences: [] } })
    const service = scoreService()
    const presence = usePresenceStore()
    presence.start(PID, SLOTS, 0)
    await presence.adopt(600)
    const saves = shell.callsOf('plugin:store|save').length
    service.refuse = true
    presence.recordSlot({ index: 0, value: 100 })
    await vi.waitFor(() => expect(service.sent).toHaveLength(1))
    await vi.waitFor(() => expect(console.error).toHaveBeenCalled())
    expect(presence.isSaving).toBe(true)
    service.refuse = false
    presence.recordSlot({ index: 1, value: 60 })
    await settle()
    expect(presence.index).toBe(1)
    // Every save carries the whole record so far.
    const record = slots(100, 60)
    expect(presence.data).toEqual(record)
    expect(shell.saved.presences).toEqual([{ pSessionId: PID, presence: record, attackIndex: 0 }])
    expect(service.sent.at(-1)).toEqual({ path: `/api/v1/scores/${PID}/data`, body: { data: { pSessionId: PID, presence: record, attackIndex: 0 } } })
    expect(shell.callsOf('plugin:store|save').length - saves).toBe(2)
  })

  // The page is opened anew (another session) while a slot of the visit before is still being kept.
  it('a save of the visit before writes nothing over the next visit\'s record', async () => {
    const shell = useFakeShell({ store: { presences: [] } })
    const service = scoreService()
    const presence = usePresenceStore()
    presence.start(PID, SLOTS, 0)
    void presence.adopt(600)
    presence.recordSlot({ index: 0, value: 100 })
    presence.reset()
    presence.start(PID + 1, SLOTS, 0)
    await presence.adopt(600)
    await vi.waitFor(() => expect(shell.saved.presences).toEqual([{ pSessionId: PID + 1, presence: empty(), attackIndex: 0 }]))
    presence.recordSlot({ index: 0, value: 60 })
    await settle()
    expect(shell.saved.presences).toEqual([{ pSessionId: PID + 1, presence: slots(60), attackIndex: 0 }])
    expect(service.sent.map((s) => s.path)).toEqual([`/api/v1/scores/${PID + 1}/data`])
  })

  it('on the celebration, stops the detector program, empties the record shown and notes the slot in the stored entry', async () => {
    const shell = useFakeShell({ store: { presences: [{ pSessionId: PID, presence: full(100), attackIndex: 1 }] }, handlers: { stop_presence_detector: () => 'stopped' } })
    const presence = usePresenceStore()
    presence.start(PID, SLOTS, 9)
    await presence.adopt(600)
    await presence.close(PID, 9)
    expect(shell.callsOf('stop_presence_detector')).toHaveLength(1)
    expect([presence.data, presence.index]).toEqual([[], 0])
    expect(shell.saved.presences).toEqual([{ pSessionId: PID, presence: full(100), attackIndex: 1, celebrateIndex: 9 }])
  })

  it('in the mini window, holds what the main window reports, each part only when it came', () => {
    useFakeShell({ label: 'mini' })
    const presence = usePresenceStore()
    presence.mirror([100, 50], 1)
    presence.mirror(undefined, 2)
    expect([presence.data, presence.index]).toEqual([[100, 50], 2])
  })
})
