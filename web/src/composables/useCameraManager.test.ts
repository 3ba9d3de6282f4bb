import { afterEach, describe, expect, it, vi } from 'vitest'
import { useFakeShell } from '@/test-support'
import { useCameraManager } from './useCameraManager'

const camera = (deviceId: string) => ({ deviceId, label: `Camera ${deviceId}`, kind: 'videoinput', groupId: '' }) as MediaDeviceInfo
const failure = (name: string) => Object.assign(new Error(name), { name })

describe('the busy check of the camera preview', () => {
  afterEach(() => vi.unstubAllGlobals())

  function withCameras(open: (deviceId: string) => Promise<MediaStream>) {
    useFakeShell()
    vi.stubGlobal('navigator', { ...navigator, mediaDevices: { getUserMedia: ({ video }: { video: { deviceId: { exact: string } } }) => open(video.deviceId.exact) } })
    const manager = useCameraManager()
    manager.cameras.value = [camera('a'), camera('b')]
    return manager
  }

  it.each(['NotReadableError', 'NotFoundError', 'AbortError'])('marks a camera that fails with %s as busy and goes on', async (name) => {
    const manager = withCameras(async (id) => {
      if (id === 'a') throw failure(name)
      throw failure('NotFoundError')
    })
    await manager.checkCameraAvailability()
    expect([...manager.busyCameras.value]).toEqual(['a', 'b'])
  })

  it('passes on any other failure instead of dropping it, and keeps the busy set it had', async () => {
    const manager = withCameras(async () => {
      throw failure('SecurityError')
    })
    manager.busyCameras.value = new Set(['b'])
    await expect(manager.checkCameraAvailability()).rejects.toMatchObject({ name: 'SecurityError' })
    expect([...manager.busyCameras.value]).toEqual(['b'])
  })
})
