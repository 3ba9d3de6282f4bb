// One working camera for the presence check: whether a camera can be had at all, the camera that
// worked last time first, the others as fallbacks, cameras that give no picture marked busy,
// disconnection and reconnection, and switching on the user's request.
import { computed, ref, shallowRef } from 'vue'
import { errorText } from '@/platform'
import { toast } from '@/composables/toast'
import { logInfo } from '@/services/log'
import { getStore } from '@/services/storage'
import { sendNotification } from '@/platform/commands'
import { useSettingStore } from '@/stores/settingStore'

export const PROBE_FRAME_MS = 2000
export const STREAM_DATA_WAIT_MS = 5000

/** Errors that say a camera cannot be used now rather than that something else went wrong. */
const BUSY_ON_OPEN = ['NotReadableError', 'OverconstrainedError', 'NotFoundError', 'AbortError']
const BUSY_ON_CHECK = ['NotReadableError', 'NotFoundError', 'AbortError']

const errorName = (e: unknown) => (e && typeof e === 'object' && 'name' in e ? String((e as { name: unknown }).name) : '')
const labelOf = (d: MediaDeviceInfo) => d.label || d.deviceId

export interface CameraOption {
  label: string
  value: string
  disabled: boolean
}

/** Sorted by label (locale order; a missing label counts as empty). */
export function sortCameras(list: MediaDeviceInfo[]): MediaDeviceInfo[] {
  return [...list].sort((a, b) => (a.label ?? '').localeCompare(b.label ?? ''))
}

/** What the chooser offers: each camera by its label, or "Camera N", busy ones disabled. */
export function cameraOptionsOf(cameras: MediaDeviceInfo[], busy: ReadonlySet<string>): CameraOption[] {
  return cameras.map((c, i) => ({ label: c.label || `Camera ${i + 1}`, value: c.deviceId, disabled: busy.has(c.deviceId) }))
}

/** The constraints for a requested device: dropped when not listed; the first listed without one; any camera without a list. */
export function cameraChoice(cameras: MediaDeviceInfo[], requested?: string): MediaStreamConstraints {
  const wanted = requested && cameras.some((c) => c.deviceId === requested) ? requested : cameras[0]?.deviceId
  return { video: wanted ? { deviceId: { exact: wanted } } : true, audio: false }
}

const stopTracks = (stream: MediaStream | null | undefined) => stream?.getTracks().forEach((t) => t.stop())
const deviceOf = (stream: MediaStream) => stream.getVideoTracks()[0]?.getSettings().deviceId ?? ''

/** Resolves whether the video shows a picture with a size within `ms`, watching every frame. */
export function waitForPicture(video: HTMLVideoElement, ms: number): Promise<boolean> {
  return new Promise((resolve) => {
    const end = performance.now() + ms
    const look = () => {
      if (video.videoWidth > 0 && video.videoHeight > 0) return resolve(true)
      if (performance.now() >= end) return resolve(false)
      requestAnimationFrame(look)
    }
    look()
  })
}

/** Resolves once the video has data, or after `ms`. */
export function waitForData(video: HTMLVideoElement, ms: number): Promise<void> {
  if (video.readyState >= 2) return Promise.resolve()
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer)
      video.removeEventListener('loadeddata', done)
      resolve()
    }
    const timer = setTimeout(done, ms)
    video.addEventListener('loadeddata', done)
  })
}

function attach(video: HTMLVideoElement, stream: MediaStream) {
  video.srcObject = stream
  video.muted = true
  video.playsInline = true
  video.play()?.catch(() => undefined)
}

/** Whether a stream shows a picture within PROBE_FRAME_MS, watched on a hidden video of its own. */
async function showsPicture(stream: MediaStream): Promise<boolean> {
  const video = document.createElement('video')
  attach(video, stream)
  const ok = await waitForPicture(video, PROBE_FRAME_MS)
  video.srcObject = null
  return ok
}

/** One camera tried: opened, with its stream (and whether it showed a picture), or failed. */
type CameraTrial =
  | { camera: MediaDeviceInfo; stream: MediaStream; picture: boolean }
  | { camera: MediaDeviceInfo; error: unknown }

/**
 * Opens the cameras of `list` one after another, each by its exact id, and hands each over with
 * its stream or with the error it failed with; with `watch`, a stream comes with whether its
 * camera showed a picture. The next camera is opened only when the caller asks for it: the caller
 * stops each stream it does not keep and leaves the loop once it has what it wants.
 */
async function* tryCameras(list: readonly MediaDeviceInfo[], watch: boolean): AsyncGenerator<CameraTrial> {
  for (const camera of list) {
    let trial: CameraTrial
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ video: { deviceId: { exact: camera.deviceId } }, audio: false })
      trial = { camera, stream, picture: !watch || (await showsPicture(stream)) }
    } catch (error) {
      trial = { camera, error }
    }
    yield trial
  }
}

export function useCameraManager() {
  const settings = useSettingStore()
  const cameras = ref<MediaDeviceInfo[]>([])
  const currentCameraIndex = ref(-1)
  const isCameraLoading = ref(false)
  const isCameraDisconnected = ref(false)
  const isSwitching = ref(false)
  const busyCameras = ref<Set<string>>(new Set())
  const currentStream = shallowRef<MediaStream | null>(null)
  const cameraOptions = computed(() => cameraOptionsOf(cameras.value, busyCameras.value))
  const hasCameraAccess = () => !!navigator.mediaDevices?.getUserMedia

  async function storedDefault(): Promise<string> {
    try {
      return (await (await getStore()).get('default-camera-device')) ?? ''
    } catch {
      return ''
    }
  }

  async function saveDefault(deviceId: string) {
    try {
      const store = await getStore()
      await store.set('default-camera-device', deviceId)
    } catch {
      // the camera still works; it is only not remembered
    }
  }

  async function listCameras(): Promise<MediaDeviceInfo[]> {
    const all = await navigator.mediaDevices.enumerateDevices()
    return sortCameras(all.filter((d) => d.kind === 'videoinput'))
  }

  async function enumerateCameras(): Promise<void> {
    try {
      cameras.value = await listCameras()
      const stored = await storedDefault()
      let current = stored && cameras.value.some((c) => c.deviceId === stored) ? stored : ''
      if (!current && currentStream.value) {
        current = deviceOf(currentStream.value)
        await saveDefault(current)
      }
      currentCameraIndex.value = cameras.value.findIndex((c) => c.deviceId === current)
    } catch {
      // an empty or stale list: the next listing tries again
    }
  }

  function makeCurrent(stream: MediaStream, video: HTMLVideoElement) {
    currentStream.value = stream
    attach(video, stream)
  }

  const markBusy = (camera: MediaDeviceInfo) => (busyCameras.value = new Set([...busyCameras.value, camera.deviceId]))

  /**
   * Whether a camera can be had at all, asked before tracking starts: the default camera is opened
   * and closed at once. When it is in use elsewhere the others are tried in turn, and when none
   * opens the user is told and tracking goes on all the same. Any other failure is passed on.
   */
  async function probeCameraAccess(): Promise<boolean> {
    if (!hasCameraAccess()) return false
    try {
      stopTracks(await navigator.mediaDevices.getUserMedia({ video: true, audio: false }))
      return true
    } catch (e) {
      if (errorName(e) !== 'NotReadableError') throw e
    }
    await logInfo('Default camera is busy during permission check, trying other cameras...')
    const all = (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === 'videoinput')
    for await (const trial of tryCameras(all, false)) {
      if ('stream' in trial) {
        stopTracks(trial.stream)
        return true
      }
    }
    await logInfo('All cameras are busy or unavailable during permission check')
    toast.warning('Camera is currently in use by another application.')
    return true
  }

  async function tryFallbackCameras(video: HTMLVideoElement): Promise<MediaStream | null> {
    const stored = await storedDefault()
    const fallbacks = cameras.value.filter((c) => c.deviceId !== stored && !busyCameras.value.has(c.deviceId))
    for await (const trial of tryCameras(fallbacks, true)) {
      const { camera } = trial
      await logInfo(`Trying fallback camera: ${labelOf(camera)}`)
      if ('error' in trial) {
        await logInfo(`Fallback camera ${labelOf(camera)} failed: ${errorName(trial.error)}`)
        markBusy(camera)
      } else if (!trial.picture) {
        await logInfo(`Fallback camera ${camera.label} produced no frames, skipping`)
        stopTracks(trial.stream)
        markBusy(camera)
      } else {
        await logInfo(`Fallback camera ${labelOf(camera)} succeeded`)
        makeCurrent(trial.stream, video)
        settings.activeDevice = camera.deviceId
        await saveDefault(camera.deviceId)
        return trial.stream
      }
    }
    await logInfo('All fallback cameras failed')
    return null
  }

  async function initializeCamera(video: HTMLVideoElement): Promise<MediaStream | null> {
    if (!hasCameraAccess()) {
      await logInfo('getUserMedia not supported')
      return null
    }
    try {
      cameras.value = await listCameras()
      let stream: MediaStream | null
      try {
        stream = await navigator.mediaDevices.getUserMedia(cameraChoice(cameras.value, await storedDefault()))
      } catch (e) {
        if (!BUSY_ON_OPEN.includes(errorName(e))) throw e
        await logInfo(`Primary camera failed (${errorName(e)}), trying fallback cameras...`)
        stream = await tryFallbackCameras(video)
        if (!stream) throw new Error('All cameras are busy or unavailable')
      }
      currentStream.value = stream
      const id = deviceOf(stream)
      settings.activeDevice = id
      await saveDefault(id)
      attach(video, stream)
      return stream
    } catch (e) {
      await logInfo(`Camera initialization error: ${e}`)
      toast.warning('Warning: Could not access camera!')
      return null
    }
  }

  async function checkCameraAvailability(_video?: HTMLVideoElement): Promise<void> {
    const inUse = currentStream.value ? deviceOf(currentStream.value) : ''
    const busy = new Set<string>()
    for await (const trial of tryCameras(cameras.value.filter((c) => c.deviceId !== inUse), true)) {
      const { camera } = trial
      if ('error' in trial) {
        // Only a busy or missing camera is a finding; anything else is the caller's to see.
        if (!BUSY_ON_CHECK.includes(errorName(trial.error))) throw trial.error
        await logInfo(`Camera ${labelOf(camera)} is busy or unavailable`)
        busy.add(camera.deviceId)
        continue
      }
      stopTracks(trial.stream)
      if (!trial.picture) {
        await logInfo(`Camera ${labelOf(camera)} produced no frames — marking as unavailable`)
        busy.add(camera.deviceId)
      }
    }
    busyCameras.value = busy
  }

  /** Calls `onEnd` when the stream's video track ends (the camera was unplugged or taken). */
  function monitorCameraConnection(stream: MediaStream, onEnd?: (stream: MediaStream) => void) {
    const track = stream.getVideoTracks()[0]
    track?.addEventListener(
      'ended',
      () => {
        void logInfo('Camera disconnected: Track ended event fired')
        isCameraDisconnected.value = true
        sendNotification('Warning', 'Camera disconnected! Please reconnect your camera to continue presence tracking.').catch(() => undefined)
        onEnd?.(stream)
      },
      { once: true },
    )
  }

  async function attemptCameraReconnection(video: HTMLVideoElement, done?: (stream: MediaStream) => void) {
    await logInfo('Starting camera reconnection attempt')
    try {
      const stored = await storedDefault()
      if (!cameras.value.some((c) => c.deviceId === stored) && cameras.value.length === 0) {
        await logInfo('No cameras available yet, skipping reconnection')
        return
      }
      let stream: MediaStream
      try {
        stream = await navigator.mediaDevices.getUserMedia(cameraChoice(cameras.value, stored))
      } catch (e) {
        await logInfo(`Camera reconnection failed: ${errorText(e)}`)
        return
      }
      makeCurrent(stream, video)
      await waitForData(video, STREAM_DATA_WAIT_MS)
      monitorCameraConnection(stream, (s) => done?.(s))
      isCameraDisconnected.value = false
      settings.activeDevice = deviceOf(stream)
      sendNotification('Notification', 'Camera reconnected successfully!').catch(() => undefined)
      done?.(stream)
    } catch (e) {
      await logInfo(`Camera reconnection error: ${e}`)
    }
  }

  async function switchCamera(deviceId: string, video: HTMLVideoElement, done?: () => void): Promise<void> {
    if (isSwitching.value || !hasCameraAccess()) return
    isSwitching.value = true
    isCameraLoading.value = true
    try {
      stopTracks(currentStream.value)
      let stream: MediaStream | null
      try {
        stream = await navigator.mediaDevices.getUserMedia({ video: { deviceId: { exact: deviceId } }, audio: false })
      } catch (e) {
        if (!BUSY_ON_OPEN.includes(errorName(e))) throw e
        await logInfo(`Switch target camera failed (${errorName(e)}), trying fallback...`)
        stream = (await tryFallbackCameras(video)) ?? (await navigator.mediaDevices.getUserMedia(cameraChoice(cameras.value)))
      }
      makeCurrent(stream, video)
      await waitForData(video, STREAM_DATA_WAIT_MS)
      monitorCameraConnection(stream)
      isCameraDisconnected.value = false
      const id = deviceOf(stream) || deviceId
      settings.activeDevice = id
      await saveDefault(id)
      cameras.value = await listCameras()
      currentCameraIndex.value = cameras.value.findIndex((c) => c.deviceId === id)
      done?.()
    } finally {
      isSwitching.value = false
      isCameraLoading.value = false
    }
  }

  function stopCamera(video?: HTMLVideoElement | null) {
    const stream = (video?.srcObject as MediaStream | null) ?? currentStream.value
    stopTracks(stream)
    if (stream !== currentStream.value) stopTracks(currentStream.value)
    currentStream.value = null
    if (!video) return
    for (const step of [() => video.pause(), () => (video.srcObject = null), () => video.removeAttribute('src'), () => video.load()]) {
      try {
        step()
      } catch {
        // a video that is already gone needs no more
      }
    }
  }

  return {
    cameras, currentCameraIndex, isCameraLoading, isCameraDisconnected, isSwitching, busyCameras, currentStream, cameraOptions,
    probeCameraAccess, enumerateCameras, checkCameraAvailability, initializeCamera, tryFallbackCameras, switchCamera,
    monitorCameraConnection, attemptCameraReconnection, stopCamera, listCameras,
  }
}
