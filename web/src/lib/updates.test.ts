import { describe, expect, it, vi } from 'vitest'
import { CHECK_INTERVAL_MS, createUpdateChecker, progressTracker, type Clock } from './updates'
import { useFakeShell } from '@/test-support'
import { useAppUpdateStore } from '@/stores/appUpdateStore'

/** A clock whose repeats run when the test advances it, and stop when cleared. */
function fakeClock(start: number) {
  const repeats = new Map<number, { fn: () => void; every: number; next: number }>()
  let nextId = 1
  const clock = {
    t: start,
    repeats,
    now: () => clock.t,
    setInterval(fn: () => void, every: number) {
      repeats.set(nextId, { fn, every, next: clock.t + every })
      return nextId++
    },
    clearInterval: (id: unknown) => void repeats.delete(id as number),
    /** Moves the time on by `ms`, running every repeat that falls due on the way, in time order. */
    advance(ms: number) {
      const end = clock.t + ms
      for (;;) {
        const due = [...repeats.values()].filter((r) => r.next <= end).sort((a, b) => a.next - b.next)[0]
        if (!due) break
        clock.t = due.next
        due.next += due.every
        due.fn()
      }
      clock.t = end
    },
  }
  return clock satisfies Clock
}

describe('update checker', () => {
  it('skips a second check within five minutes, naming the seconds left', async () => {
    const shell = useFakeShell({ update: null })
    const clock = fakeClock(1_000_000)
    const checker = createUpdateChecker(clock)
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    checker.start()
    await vi.waitFor(() => expect(useAppUpdateStore().isChecking).toBe(false))
    clock.t += 60_500
    await checker.checkInBackground()
    expect(shell.callsOf('plugin:updater|check')).toHaveLength(1)
    expect(log.mock.calls.some((c) => String(c[0]).includes('(240s remaining before next check allowed)'))).toBe(true)
    log.mockRestore()
  })

  it('announces a found update to every window and clears isChecking after a failure', async () => {
    const shell = useFakeShell({ update: { version: '1.4.0' } })
    const checker = createUpdateChecker(fakeClock(1))
    checker.start()
    await vi.waitFor(() => expect(shell.emitted).toHaveLength(1))
    expect(shell.emitted[0]).toEqual({ target: '*', event: 'update-available', payload: { version: '1.4.0', isInSession: false } })
    const failing = useFakeShell({ update: 'fail' })
    const other = createUpdateChecker(fakeClock(1))
    vi.spyOn(console, 'error').mockImplementation(() => {})
    other.start()
    await vi.waitFor(() => expect(failing.callsOf('plugin:updater|check')).toHaveLength(1))
    await vi.waitFor(() => expect(useAppUpdateStore().isChecking).toBe(false))
  })

  it('checks at start and every 30 minutes, and leaves no repeat behind once stopped', async () => {
    const shell = useFakeShell({ update: null })
    const clock = fakeClock(Date.parse('2026-03-02T12:00:00Z'))
    const checker = createUpdateChecker(clock)
    vi.spyOn(console, 'log').mockImplementation(() => {})
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const checks = () => shell.callsOf('plugin:updater|check').length
    const settled = () => vi.waitFor(() => expect(useAppUpdateStore().isChecking).toBe(false))
    checker.start()
    await settled()
    expect(checks()).toBe(1)
    for (const expected of [2, 3]) {
      clock.advance(CHECK_INTERVAL_MS)
      await settled()
      expect(checks()).toBe(expected)
    }
    expect(useAppUpdateStore().lastCheckedAt).toBe(Date.parse('2026-03-02T13:00:00Z'))

    checker.stop()
    expect(clock.repeats.size).toBe(0)
    clock.advance(2 * CHECK_INTERVAL_MS)
    expect(warn).not.toHaveBeenCalled()

    // Started again, it keeps one repeat: one check at start and one per interval.
    checker.start()
    await settled()
    clock.advance(CHECK_INTERVAL_MS)
    await settled()
    expect(checks()).toBe(5)
    expect(clock.repeats.size).toBe(1)
    checker.stop()
  })

  it('keeps the progress at 0 when the total is unknown', () => {
    const seen: number[] = []
    const track = progressTracker((p) => seen.push(p), 'done')
    track({ event: 'Started', contentLength: null })
    track({ event: 'Progress', chunkLength: 10 })
    expect(seen).toEqual([])
    const known = progressTracker((p) => seen.push(p), 'done')
    known({ event: 'Started', contentLength: 300 })
    known({ event: 'Progress', chunkLength: 100 })
    expect(seen).toEqual([33])
  })
})
