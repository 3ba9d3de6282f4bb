import { describe, expect, it, vi } from 'vitest'
import { createUpdateChecker, progressTracker, type Clock } from './updates'
import { useFakeShell } from '@/test-support'
import { useAppUpdateStore } from '@/stores/appUpdateStore'

function fakeClock(start: number): Clock & { t: number } {
  return { t: start, now() { return this.t }, setInterval: () => 1, clearInterval: () => {} }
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
