import { describe, expect, it, vi } from 'vitest'
import { deferredClient, type RealtimeClient } from './realtime'

function recordingClient(calls: string[]): RealtimeClient {
  return {
    listen: (c, e) => void calls.push(`listen ${c} ${e}`),
    stopListening: (c, e) => void calls.push(`stop ${c} ${e}`),
    leave: (c) => void calls.push(`leave ${c}`),
    disconnect: () => void calls.push('disconnect'),
    socketId: () => '1.2',
  }
}

describe('deferredClient', () => {
  it('creates nothing until started, then creates once', async () => {
    const create = vi.fn(async () => recordingClient([]))
    const client = deferredClient(create)
    expect(create).not.toHaveBeenCalled()
    expect(client.socketId()).toBeUndefined()
    await Promise.all([client.start(), client.start()])
    await client.start()
    expect(create).toHaveBeenCalledTimes(1)
    expect(client.socketId()).toBe('1.2')
  })

  it('replays calls made before the client exists in their order, then calls it directly', async () => {
    const calls: string[] = []
    const client = deferredClient(async () => recordingClient(calls))
    client.listen('session', '.session.started', () => {})
    client.stopListening('session', '.session.started')
    client.leave('session.4')
    expect(calls).toEqual([])
    await client.start()
    expect(calls).toEqual(['listen session .session.started', 'stop session .session.started', 'leave session.4'])
    client.disconnect()
    expect(calls.at(-1)).toBe('disconnect')
  })

  it('is started by the first call made before start', async () => {
    const create = vi.fn(async () => recordingClient([]))
    const client = deferredClient(create)
    client.listen('user.1', '.notification', () => {})
    expect(create).toHaveBeenCalledTimes(1)
    await client.start()
    expect(create).toHaveBeenCalledTimes(1)
  })

  it('keeps the waiting calls when creation fails and runs them on the next attempt', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const calls: string[] = []
    const create = vi
      .fn<() => Promise<RealtimeClient>>()
      .mockRejectedValueOnce(new Error('chunk failed'))
      .mockResolvedValue(recordingClient(calls))
    const client = deferredClient(create)
    client.listen('user.1', '.notification', () => {})
    await client.start()
    expect(calls).toEqual([])
    expect(error).toHaveBeenCalledWith('[realtime] the client could not be created:', expect.any(Error))
    await client.start()
    expect(calls).toEqual(['listen user.1 .notification'])
    error.mockRestore()
  })

  it('a failing replayed call does not stop the ones after it', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const calls: string[] = []
    const real = { ...recordingClient(calls), leave: () => { throw new Error('not subscribed') } }
    const client = deferredClient(async () => real)
    client.leave('session.1')
    client.listen('session', '.session.started', () => {})
    await client.start()
    expect(calls).toEqual(['listen session .session.started'])
    error.mockRestore()
  })
})
