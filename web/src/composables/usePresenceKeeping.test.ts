import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useFakeShell } from '@/test-support'
import { usePresenceStore } from '@/stores/presenceStore'
import type { PresenceRecord } from '@/types/presence'
import { usePresenceKeeping } from './usePresenceKeeping'

const PID = 41
// A minute from the participation's start to the session's end: 12 slots.
const DURATION = 60
const fresh = (): PresenceRecord => Array.from({ length: 12 }, () => null)
const full = (value: number): PresenceRecord => Array.from({ length: 12 }, () => value)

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

function keeping(timeLeft: number | null = 600) {
  const stopTracking = vi.fn()
  const k = usePresenceKeeping({ participationId: () => PID, duration: () => DURATION, timeLeft: () => timeLeft, stopTracking })
  return { ...k, stopTracking }
}

describe('presence keeping', () => {
  beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}))
  afterEach(() => {
    vi.unstubAllGlobals()
    vi.useRealTimers()
  })

  it.each<[string, PresenceRecord | undefined, boolean]>([
    ['a record of this participation with a slot for each 5 seconds is reused', [100, 80, ...Array(10).fill(null)], true],
    ['a record one slot short is not', Array(11).fill(100), false],
    ['a record one slot long is not', Array(13).fill(100), false],
    ['an empty record is not', [], false],
    ['no record', undefined, false],
  ])('%s', async (_name, stored, reused) => {
    const other = { pSessionId: 7, presence: full(50), attackIndex: 0 }
    const shell = useFakeShell({ store: { presences: stored ? [other, { pSessionId: PID, presence: stored, attackIndex: 3 }] : [other] } })
    scoreService()
    usePresenceStore().index = 2
    const ours = [100, 100, 100, ...Array(9).fill(null)]
    await keeping().onInitiated(ours)
    expect(usePresenceStore().data).toEqual(reused ? stored : ours)
    // Only this participation's entry is kept: the one found, or a new one with the slots made now.
    expect(shell.saved.presences).toEqual([reused ? { pSessionId: PID, presence: stored, attackIndex: 3 } : { pSessionId: PID, presence: ours, attackIndex: 2 }])
  })

  it('takes the record once a visit', async () => {
    useFakeShell({ store: { presences: [] } })
    scoreService()
    const k = keeping()
    await k.onInitiated(full(100))
    await k.onInitiated(full(0))
    expect(usePresenceStore().data).toEqual(full(100))
  })

  it.each([
    ['with its stored record, stops at its end', [20, 40, ...Array(10).fill(null)], 12],
    ['without one, stops at the first slot', undefined, 0],
  ])('a participation without time left, %s', async (_name, stored, index) => {
    useFakeShell({ store: { presences: stored ? [{ pSessionId: PID, presence: stored, attackIndex: 0 }] : [] } })
    scoreService()
    const k = keeping(0)
    await k.onInitiated(fresh())
    expect(usePresenceStore().index).toBe(index)
    expect(k.stopTracking).toHaveBeenCalledOnce()
  })

  it('keeps each completed slot in the store and on the server; a refused save stays marked until one succeeds', async () => {
    const shell = useFakeShell({ store: { presences: [] } })
    const service = scoreService()
    const k = keeping()
    await k.onInitiated(fresh())
    const presence = usePresenceStore()
    service.refuse = true
    await k.onDetectUpdate([100, ...Array(11).fill(null)])
    expect(presence.isSaving).toBe(true)
    service.refuse = false
    await k.onDetectUpdate([null, 60, ...Array(10).fill(null)])
    expect(presence.isSaving).toBe(false)
    // Every save carries the whole record so far.
    const record = [100, 60, ...Array(10).fill(null)]
    expect(presence.data).toEqual(record)
    expect(shell.saved.presences).toEqual([{ pSessionId: PID, presence: record, attackIndex: 0 }])
    expect(service.sent.at(-1)).toEqual({ path: `/api/v1/scores/${PID}/data`, body: { data: { pSessionId: PID, presence: record, attackIndex: 0 } } })
  })

  it('sends the presence score every 10 seconds until stopped', async () => {
    vi.useFakeTimers()
    useFakeShell()
    const service = scoreService()
    const k = keeping()
    const presence = usePresenceStore()
    presence.data = [100, 50, 0, null]
    presence.index = 1
    k.startUpload()
    await vi.advanceTimersByTimeAsync(9_999)
    expect(service.sent).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    presence.index = 2
    await vi.advanceTimersByTimeAsync(10_000)
    expect(service.sent).toEqual([
      { path: `/api/v1/scores/${PID}/presence`, body: { score: 75 } },
      { path: `/api/v1/scores/${PID}/presence`, body: { score: 50 } },
    ])
    k.stopUpload()
    await vi.advanceTimersByTimeAsync(30_000)
    expect(service.sent).toHaveLength(2)
  })

  it('notes the slot at which the celebration was entered in the stored entry', async () => {
    const shell = useFakeShell({ store: { presences: [{ pSessionId: PID, presence: full(100), attackIndex: 1 }] } })
    await keeping().recordCelebrateIndex(9)
    expect(shell.saved.presences).toEqual([{ pSessionId: PID, presence: full(100), attackIndex: 1, celebrateIndex: 9 }])
  })
})
