import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, ref } from 'vue'
import { useFakeShell } from '@/test-support'
import { toast } from '@/composables/toast'
import type { Face, FaceDetector } from '@/services/faceDetection'
import { useAppStates } from '@/stores/appStates'
import { usePresenceStore } from '@/stores/presenceStore'
import { useSessionStore } from '@/stores/sessionStore'
import { useUserStore } from '@/stores/userStore'
import type { PresenceRecord } from '@/types/presence'
import { usePresenceTracking } from './usePresenceTracking'

vi.mock('@/composables/toast', () => ({ toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() } }))

// The detector sees what the test says it sees; its runtime has tests of its own.
const seen = vi.hoisted(() => ({ faces: [] as Face[], detect: undefined as unknown as ReturnType<typeof vi.fn> }))
vi.mock('@/services/faceDetection', () => {
  const detector = { detect: vi.fn(async () => seen.faces), reset: vi.fn(), close: vi.fn() }
  seen.detect = detector.detect
  return { initFaceDetection: vi.fn(async () => undefined), getFaceDetector: () => detector as unknown as FaceDetector }
})

const FACE: Face = { score: 0.92, box: { x: 0.3, y: 0.2, width: 0.3, height: 0.4 } }
// Ten minutes from the participation's start to the session's end: 120 slots.
const DURATION = 600

/** One camera whose stream a test can end, and the media devices that offer it. */
function fakeCamera() {
  const track = { stop: vi.fn(), getSettings: () => ({ deviceId: 'cam-1' }), addEventListener: vi.fn() }
  const stream = { getTracks: () => [track], getVideoTracks: () => [track] } as unknown as MediaStream
  const devices = {
    getUserMedia: vi.fn(async (): Promise<MediaStream> => stream),
    enumerateDevices: vi.fn(async () => [{ deviceId: 'cam-1', label: 'Camera 1', kind: 'videoinput', groupId: '' }]),
    addEventListener: vi.fn(),
    removeEventListener: vi.fn(),
  }
  return { track, devices }
}

/** A video that shows a new 640 x 480 frame whenever it is looked at later than before. */
function fakeVideo(): HTMLVideoElement {
  const video = document.createElement('video')
  Object.defineProperties(video, {
    videoWidth: { get: () => 640 },
    videoHeight: { get: () => 480 },
    readyState: { get: () => 4 },
    currentTime: { get: () => Date.now() / 1000 },
    srcObject: { value: null, writable: true },
    play: { value: () => Promise.resolve() },
    load: { value: () => undefined },
  })
  return video
}

/**
 * The tracking of a page in the given phase, `left` seconds before the session's end: the time left
 * runs down with the clock, as it does before the countdown's first tick. `stored` is this
 * participation's record kept from an earlier visit.
 */
function track({ phase = 2, left = DURATION - 2, stored = undefined as PresenceRecord | undefined, camera = true } = {}) {
  const shell = useFakeShell({ store: { presences: stored ? [{ pSessionId: 41, presence: stored, attackIndex: 0 }] : [] } })
  // The record's saves reach the product API.
  vi.stubGlobal('fetch', vi.fn(async () => new Response('{"data":null}', { status: 200 })))
  const cam = fakeCamera()
  vi.stubGlobal('navigator', { ...navigator, mediaDevices: camera ? cam.devices : undefined })
  useUserStore().phase = phase as 0 | 1 | 2
  useSessionStore().session_meta = { user_participation: { id: 41, time_left: left, session_ends: new Date(Date.now() + left * 1000).toISOString() } }
  const scope = effectScope()
  const tracking = scope.run(() =>
    usePresenceTracking({ duration: () => DURATION, video: ref(fakeVideo()), canvas: ref(document.createElement('canvas')) }),
  )!
  const logged = () => shell.callsOf('plugin:log|log').map((c) => String(c.args.message))
  const record = () => usePresenceStore().data
  /** The recorded slots, each as its index and value. */
  const recorded = () => record().flatMap((v, i) => (v === null ? [] : [[i, v]]))
  return { shell, cam, scope, tracking, record, recorded, logged }
}

describe('presence tracking', () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: new Date(2030, 0, 7, 10, 0, 0) })
    seen.faces = []
    seen.detect.mockClear()
    vi.mocked(toast.warning).mockClear()
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.unstubAllGlobals()
  })

  describe('sampling', () => {
    // Each second's share of frames with a face is a sample; five samples make the slot current then.
    it.each<[string, Face[], number]>([
      ['a face in every frame makes a slot of 100', [FACE], 100],
      ['no face in any frame makes a slot of 0', [], 0],
    ])('%s', async (_name, faces, slot) => {
      seen.faces = faces
      const t = track()
      await t.tracking.start()
      await vi.advanceTimersByTimeAsync(4999)
      expect(t.recorded()).toEqual([])
      await vi.advanceTimersByTimeAsync(1)
      // 7 s after the participation's start: the slot closed is slot 1, the one current then.
      expect(usePresenceStore().index).toBe(1)
      expect(t.recorded()).toEqual([[1, slot]])
      expect(seen.detect.mock.calls.length).toBeGreaterThanOrEqual(10)
      t.scope.stop()
    })

    it('counts every second as present in the plan and breathing phases, whatever the camera sees', async () => {
      const t = track({ phase: 1, left: DURATION - 12 })
      await t.tracking.start()
      // 12 s in: slot 2 is current, and it and the two before it are filled at once.
      expect(t.record().slice(0, 4)).toEqual([100, 100, 100, null])
      expect(usePresenceStore().index).toBe(2)
      await vi.advanceTimersByTimeAsync(5000)
      expect(t.record().slice(0, 5)).toEqual([100, 100, 100, 100, null])
      t.scope.stop()
    })

    it('without a camera, tells the user and records the time as not present, with the low-presence notice after five slots', async () => {
      const t = track({ camera: false })
      await t.tracking.start()
      expect(vi.mocked(toast.warning).mock.calls).toEqual([['Warning: Could not access camera!']])
      expect(useAppStates().isPresenceEnabled).toBe(true)
      await vi.advanceTimersByTimeAsync(25_000)
      expect(t.record().slice(0, 7)).toEqual([null, 0, 0, 0, 0, 0, null])
      expect(t.shell.callsOf('send_notification').map((c) => c.args.title)).toEqual(['Low Presence Detected'])
      expect(t.logged()).toContain('Low presence detected: 0, 0, 0, 0, 0')
      // The window empties: the next low slots raise nothing until five more, and two minutes, have passed.
      await vi.advanceTimersByTimeAsync(25_000)
      expect(t.shell.callsOf('send_notification')).toHaveLength(1)
      t.scope.stop()
    })
  })

  describe('slots', () => {
    it('makes one empty slot for each 5 seconds and takes the record stored on an earlier visit', async () => {
      const stored = [40, 60, ...Array(118).fill(null)]
      const t = track({ stored, left: DURATION - 20 })
      await t.tracking.start()
      await vi.advanceTimersByTimeAsync(0)
      expect(t.record()).toEqual(stored)
      expect(usePresenceStore().totalIndex).toBe(120)
      expect(usePresenceStore().index).toBe(4)
      t.scope.stop()
    })

    // The record stored on an earlier visit arrives after the plan phase's pre-fill: it fills the
    // slots still empty and leaves the pre-filled ones as they are.
    it('keeps the pre-filled slots when the stored record comes after them', async () => {
      const t = track({ phase: 0, left: DURATION - 12, stored: [70, 0, null, 80, ...Array(116).fill(null)] })
      await t.tracking.start()
      expect(t.record().slice(0, 3)).toEqual([100, 100, 100])
      await vi.advanceTimersByTimeAsync(0)
      expect(t.record().slice(0, 5)).toEqual([100, 100, 100, 80, null])
      t.scope.stop()
    })

    it('records nothing for a participation without time left, and ends at the stored record\'s end', async () => {
      seen.faces = [FACE]
      const t = track({ left: 0, stored: [70, ...Array(119).fill(null)] })
      await t.tracking.start()
      await vi.advanceTimersByTimeAsync(10_000)
      expect(t.recorded()).toEqual([[0, 70]])
      expect(usePresenceStore().index).toBe(120)
      expect(useAppStates().isPresenceEnabled).toBe(false)
      t.scope.stop()
    })
  })

  describe('teardown', () => {
    it('stops sampling, detection and the camera, once, and leaves the device notifications with its scope', async () => {
      seen.faces = [FACE]
      const t = track()
      await t.tracking.start()
      await vi.advanceTimersByTimeAsync(5000)
      const listener = t.cam.devices.addEventListener.mock.calls[0]
      expect(listener?.[0]).toBe('devicechange')

      t.tracking.stopPresenceDetection()
      const recorded = t.recorded()
      const looks = seen.detect.mock.calls.length
      await vi.advanceTimersByTimeAsync(20_000)
      expect(t.recorded()).toEqual(recorded)
      expect(seen.detect.mock.calls).toHaveLength(looks)
      expect(t.cam.track.stop).toHaveBeenCalled()
      expect(useAppStates().isPresenceEnabled).toBe(false)

      t.scope.stop()
      expect(t.logged().filter((m) => m.startsWith('Presence: stopPresenceDetection'))).toEqual([
        'Presence: stopPresenceDetection called',
        'Presence: stopPresenceDetection completed',
      ])
      expect(t.cam.devices.removeEventListener).toHaveBeenCalledWith('devicechange', listener[1])
    })

    it('ends when its scope ends', async () => {
      const t = track()
      await t.tracking.start()
      t.scope.stop()
      await vi.advanceTimersByTimeAsync(10_000)
      expect(t.recorded()).toEqual([])
      expect(t.cam.track.stop).toHaveBeenCalled()
    })

    // The page is left while the camera is still opening: the camera that opens afterwards is let
    // go at once instead of staying on until the program ends.
    it('lets go of a camera that opens after tracking stopped', async () => {
      const t = track()
      let open!: () => void
      const opening = new Promise<void>((r) => (open = r))
      const first = t.cam.devices.getUserMedia.getMockImplementation()!
      // The permission probe answers; the camera for tracking is held.
      t.cam.devices.getUserMedia.mockImplementationOnce(first).mockImplementationOnce(async () => {
        await opening
        return first()
      })
      await t.tracking.start()
      await vi.waitFor(() => expect(t.cam.devices.getUserMedia).toHaveBeenCalledTimes(2))
      t.tracking.stopPresenceDetection()
      t.cam.track.stop.mockClear()
      open()
      await vi.advanceTimersByTimeAsync(1000)
      expect(t.cam.track.stop).toHaveBeenCalled()
      expect(seen.detect).not.toHaveBeenCalled()
      t.scope.stop()
    })

    it.each<[string, number | undefined, boolean]>([
      ['after a positive countdown', 5, true],
      ['without one seen on this visit', undefined, false],
    ])('reaching 0 seconds stops tracking %s', async (_name, before, stops) => {
      const t = track()
      useSessionStore().active_session_timer = before
      await t.tracking.start()
      await vi.advanceTimersByTimeAsync(0)
      useSessionStore().active_session_timer = 0
      await vi.advanceTimersByTimeAsync(0)
      expect(useAppStates().isPresenceEnabled).toBe(!stops)
      t.scope.stop()
    })
  })
})
