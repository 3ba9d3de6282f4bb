import { afterEach, describe, expect, it, vi } from 'vitest'
import { mediaUrl } from '@/platform'

describe('mediaUrl', () => {
  afterEach(() => vi.unstubAllGlobals())

  it('hands a readable file over as a blob, read through the asset scheme', async () => {
    const fetch = vi.fn(async () => new Response(new Uint8Array([82, 73, 70, 70]), { status: 200 }))
    vi.stubGlobal('fetch', fetch)
    const url = await mediaUrl('/opt/velmora/audio/calm waves.wav')
    expect(fetch).toHaveBeenCalledWith('asset://localhost/opt/velmora/audio/calm%20waves.wav')
    expect(url).toMatch(/^blob:/)
    URL.revokeObjectURL(url)
  })

  it.each([
    ['a missing file', async () => new Response('asset not found', { status: 404 })],
    ['a refused read', async () => Promise.reject(new TypeError('Load failed'))],
  ])('keeps the asset address for %s', async (_, answer) => {
    vi.stubGlobal('fetch', vi.fn(answer))
    expect(await mediaUrl('/opt/velmora/sounds/x.wav')).toBe('asset://localhost/opt/velmora/sounds/x.wav')
  })
})
