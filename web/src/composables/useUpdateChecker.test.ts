import { describe, expect, it, vi } from 'vitest'
import { CHECK_INTERVAL_MS, type Clock } from '@/lib/updates'
import { createUpdateChecker } from './useUpdateChecker'
import { installAvailableUpdate } from './updateInstall'
import { useFakeShell } from '@/test-support'
import { useAppStates } from '@/stores/appStates'
import { useAppUpdateStore } from '@/stores/appUpdateStore'
import { useSessionStore } from '@/stores/sessionStore'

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

  it('tells the windows whether this one is in a session', async () => {
    const shell = useFakeShell({ update: { version: '1.4.0' } })
    useSessionStore().active_session = { active_session_id: 12 }
    vi.spyOn(console, 'log').mockImplementation(() => {})
    const checker = createUpdateChecker(fakeClock(1))
    checker.start()
    await vi.waitFor(() => expect(shell.emitted).toHaveLength(1))
    expect(shell.emitted[0].payload).toEqual({ version: '1.4.0', isInSession: true })
    checker.stop()
  })

  it('skips a check while one is under way', async () => {
    const shell = useFakeShell({ update: 'hang' })
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    const clock = fakeClock(1)
    const checker = createUpdateChecker(clock)
    checker.start()
    clock.t += 10 * 60_000
    await checker.checkInBackground()
    expect(shell.callsOf('plugin:updater|check')).toHaveLength(1)
    expect(log).toHaveBeenCalledWith('[UpdateChecker] Skipping — check already in progress')
    checker.stop()
  })

  it('applies only an update it found: downloads it with its progress, then restarts', async () => {
    const shell = useFakeShell({ update: { version: '1.4.0' } })
    vi.spyOn(console, 'log').mockImplementation(() => {})
    const checker = createUpdateChecker(fakeClock(1))
    await checker.applyUpdate()
    expect(shell.callsOf('plugin:updater|download_and_install')).toHaveLength(0)
    checker.start()
    await vi.waitFor(() => expect(checker.hasPending()).toBe(true))
    await checker.applyUpdate()
    expect(useAppStates().updateProgress).toBe(100)
    expect(shell.calls.map((c) => c.cmd).filter((c) => /download_and_install|restart/.test(c))).toEqual([
      'plugin:updater|download_and_install', 'plugin:process|restart',
    ])
    checker.stop()
    expect(checker.hasPending()).toBe(false)
  })

  it.each([
    [{ version: '1.4.0' }, true, 1],
    [null, false, 0],
  ])('installing what the feed has (%j) answers %s and restarts %i times', async (update, installed, restarts) => {
    const shell = useFakeShell({ update })
    vi.spyOn(console, 'log').mockImplementation(() => {})
    expect(await installAvailableUpdate()).toBe(installed)
    expect(shell.callsOf('plugin:process|restart')).toHaveLength(restarts)
  })
})
