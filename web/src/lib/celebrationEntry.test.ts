import { describe, expect, it, vi } from 'vitest'
import { useFakeShell } from '@/test-support'
import { usePresenceStore } from '@/stores/presenceStore'
import { useAppStates } from '@/stores/appStates'
import { enterCelebratePhase } from './celebrationEntry'

function setUp() {
  const shell = useFakeShell({
    store: { presences: [{ pSessionId: 77, presence: [100, 90, null], attackIndex: 1 }] },
    handlers: { stop_presence_detector: () => 'stopped' },
  })
  const presence = usePresenceStore()
  presence.index = 41
  presence.data = [100, 90, null]
  useAppStates().isPresenceEnabled = true
  const steps: string[] = []
  const entry = {
    participationId: 77,
    updatePhase: vi.fn(async () => void steps.push('phase')),
    stopPresenceDetection: vi.fn(() => void steps.push('stop tracking')),
    navigate: vi.fn(async (path: string) => void steps.push(`go ${path}`)),
  }
  return { shell, presence, entry, steps }
}

describe('entering the celebration', () => {
  it('stops tracking only after the server took the phase, and keeps the slot of the moment of entry', async () => {
    const { shell, presence, entry, steps } = setUp()
    await enterCelebratePhase(entry)
    expect(entry.updatePhase).toHaveBeenCalledWith(77, 'celebrate')
    expect(steps).toEqual(['phase', 'stop tracking', 'go /session/celebrate/77'])
    expect(shell.callsOf('stop_presence_detector')).toHaveLength(1)
    expect([presence.index, presence.data, useAppStates().isPresenceEnabled]).toEqual([0, [], false])
    expect(shell.saved.presences).toEqual([{ pSessionId: 77, presence: [100, 90, null], attackIndex: 1, celebrateIndex: 41 }])
  })

  it('goes on tracking when the server refuses the phase', async () => {
    const { shell, presence, entry, steps } = setUp()
    entry.updatePhase.mockRejectedValueOnce({ message: 'Not now.' })
    await expect(enterCelebratePhase(entry)).rejects.toEqual({ message: 'Not now.' })
    expect(steps).toEqual([])
    expect(shell.callsOf('stop_presence_detector')).toHaveLength(0)
    expect([presence.index, presence.data.length, useAppStates().isPresenceEnabled]).toEqual([41, 3, true])
  })

  it('goes on when the detector stop is refused', async () => {
    const { shell, entry, steps } = setUp()
    shell.handlers.stop_presence_detector = () => {
      throw 'no detector'
    }
    await enterCelebratePhase(entry)
    expect(steps.at(-1)).toBe('go /session/celebrate/77')
  })
})
