import { afterEach, describe, expect, it, vi } from 'vitest'
import { useFakeShell } from '@/test-support'
import { usePresenceStore } from '@/stores/presenceStore'
import { usePresenceUpload } from './usePresenceUpload'

const PID = 41

describe('presence upload', () => {
  afterEach(() => {
    vi.unstubAllGlobals()
    vi.useRealTimers()
  })

  it('sends the presence score every 10 seconds until stopped', async () => {
    vi.useFakeTimers()
    useFakeShell()
    const sent: { path: string; body: unknown }[] = []
    vi.stubGlobal('fetch', vi.fn(async (url: string, init: RequestInit) => {
      sent.push({ path: new URL(url).pathname, body: JSON.parse(String(init.body ?? 'null')) })
      return new Response('{"data":null}', { status: 200 })
    }))
    const upload = usePresenceUpload(() => PID)
    const presence = usePresenceStore()
    presence.mirror([100, 50, 0, null], 1)
    upload.startUpload()
    await vi.advanceTimersByTimeAsync(9_999)
    expect(sent).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    presence.mirror(undefined, 2)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(sent).toEqual([
      { path: `/api/v1/scores/${PID}/presence`, body: { score: 75 } },
      { path: `/api/v1/scores/${PID}/presence`, body: { score: 50 } },
    ])
    upload.stopUpload()
    await vi.advanceTimersByTimeAsync(30_000)
    expect(sent).toHaveLength(2)
  })
})
