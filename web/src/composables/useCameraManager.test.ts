import { afterEach, describe, expect, it, vi } from 'vitest'
import { useFakeShell } from '@/test-support'
import { toast } from '@/composables/toast'
import { useCameraManager } from './useCameraManager'

vi.mock('@/composables/toast', () => ({ toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() } }))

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

describe('whether a camera can be had at all', () => {
  afterEach(() => {
    vi.unstubAllGlobals()
    vi.mocked(toast.warning).mockClear()
  })

  /** Cameras "a" (the default) and "b"; `fails` names the error each fails to open with. */
  function withCameras(fails: Record<string, string>) {
    const shell = useFakeShell()
    const stopped: string[] = []
    const open = async (id: string) => {
      if (fails[id]) throw failure(fails[id])
      return { getTracks: () => [{ stop: () => stopped.push(id) }] } as unknown as MediaStream
    }
    vi.stubGlobal('navigator', {
      ...navigator,
      mediaDevices: {
        getUserMedia: ({ video }: { video: true | { deviceId: { exact: string } } }) => open(video === true ? 'a' : video.deviceId.exact),
        enumerateDevices: async () => [camera('a'), camera('b')],
      },
    })
    const logged = () => shell.callsOf('plugin:log|log').map((c) => String(c.args.message))
    return { manager: useCameraManager(), stopped, logged }
  }

  const BUSY_DEFAULT = 'Default camera is busy during permission check, trying other cameras...'
  const ALL_BUSY = 'All cameras are busy or unavailable during permission check'

  it.each<[string, Record<string, string>, string[], string[], boolean]>([
    ['the default camera opens', {}, ['a'], [], false],
    ['the default is busy and another opens', { a: 'NotReadableError' }, ['b'], [BUSY_DEFAULT], false],
    ['every camera is busy: the user is told, and tracking goes on', { a: 'NotReadableError', b: 'NotReadableError' }, [], [BUSY_DEFAULT, ALL_BUSY], true],
  ])('%s', async (_name, fails, stopped, logged, told) => {
    const c = withCameras(fails)
    expect(await c.manager.probeCameraAccess()).toBe(true)
    expect(c.stopped).toEqual(stopped)
    expect(c.logged()).toEqual(logged)
    expect(vi.mocked(toast.warning).mock.calls).toEqual(told ? [['Camera is currently in use by another application.']] : [])
  })

  it('passes on a refusal that is not a busy camera, and answers no without camera access', async () => {
    await expect(withCameras({ a: 'NotAllowedError' }).manager.probeCameraAccess()).rejects.toMatchObject({ name: 'NotAllowedError' })
    useFakeShell()
    vi.stubGlobal('navigator', { ...navigator, mediaDevices: undefined })
    expect(await useCameraManager().probeCameraAccess()).toBe(false)
  })
})
