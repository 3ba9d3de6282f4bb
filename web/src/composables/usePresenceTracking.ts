// The in-page presence check: the camera's frames go through the face detector; every second the
// share of frames with a face becomes a sample, five samples a 5-second slot of the record, which
// the presence store keeps. The `presence` component is its view (the hidden video and canvas, the
// camera preview).
import { onScopeDispose, ref, watch, type Ref } from 'vue'
import { toast } from '@/composables/toast'
import { useCameraManager, waitForData, waitForPicture } from '@/composables/useCameraManager'
import { useDetectionOverlay } from '@/composables/useDetectionOverlay'
import { remainingSeconds } from '@/lib/focusSession'
import {
  DETECTION_PERIOD_MS,
  FIRST_FRAME_WAIT_MS,
  LowPresenceMonitor,
  SAMPLE_PERIOD_MS,
  SWITCH_FRAME_WAIT_MS,
  SampleCounter,
  SlotRecorder,
  currentSlotIndex,
  slotCount,
} from '@/lib/presence'
import { errorText } from '@/platform'
import { sendNotification } from '@/platform/commands'
import { getFaceDetector, initFaceDetection, type FaceDetector } from '@/services/faceDetection'
import { logInfo } from '@/services/log'
import { useAppStates } from '@/stores/appStates'
import { usePresenceStore } from '@/stores/presenceStore'
import { useSessionStore } from '@/stores/sessionStore'
import { useSettingStore } from '@/stores/settingStore'
import { useUserStore } from '@/stores/userStore'

export interface PresenceTrackingOptions {
  /** Seconds from the participation's start to the session's end. */
  duration: () => number
  /** The hidden video the detector looks at, and the canvas it draws the faces on. */
  video: Readonly<Ref<HTMLVideoElement | null>>
  canvas: Readonly<Ref<HTMLCanvasElement | null>>
}

/**
 * Tracks presence until `stopPresenceDetection`, or until the scope it was made in ends (the
 * component is unmounted). `start` begins it once the view stands.
 */
export function usePresenceTracking(options: PresenceTrackingOptions) {
  const { video, canvas } = options
  const states = useAppStates()
  const presenceStore = usePresenceStore()
  const sessions = useSessionStore()
  const settings = useSettingStore()
  const users = useUserStore()
  const camera = useCameraManager()
  const overlay = useDetectionOverlay()

  const previewOpen = ref(false)
  const detectionReady = ref(false)

  let detector: FaceDetector | null = null
  let stopped = false
  // The detection loop in progress is the one started last: a step of an earlier one ends itself.
  let loopRun = 0
  let loopTimer: ReturnType<typeof setTimeout> | undefined
  let lastFrameTime = -1
  const frames = new SampleCounter()
  let sampler: ReturnType<typeof setInterval> | undefined
  let recorder = new SlotRecorder(0)
  const lowPresence = new LowPresenceMonitor()
  let sawPositive = false

  const participation = () => sessions.session_meta?.user_participation
  const slotNow = () =>
    currentSlotIndex(options.duration(), remainingSeconds(sessions.active_session_timer, participation(), Date.now(), states.clockOffset))
  const inWarmUp = () => users.phase === 0 || users.phase === 1

  // ---- slots ------------------------------------------------------------------------------------

  /** The slots of the participation, and the record stored for it on an earlier visit. */
  function startPresenceSlot() {
    const pid = participation()?.id
    if (pid === undefined || pid === null) return
    const total = slotCount(options.duration())
    recorder = new SlotRecorder(total)
    presenceStore.start(Number(pid), total, slotNow())
    void adoptStored()
  }

  async function adoptStored() {
    try {
      // A participation without time left records nothing more.
      if (await presenceStore.adopt(participation()?.time_left)) stopPresenceDetection()
    } catch (e) {
      console.error('[presence] stored record:', e)
    }
  }

  function savePresenceScore(index: number, sample: number) {
    const closed = recorder.add(index, sample)
    if (!closed) return
    presenceStore.recordSlot(closed)
    const low = lowPresence.push(closed.value, Date.now())
    if (low) {
      void logInfo(`Low presence detected: ${low.join(', ')}`)
      sendNotification('Low Presence Detected', "Your presence score is consistently low. Please ensure you're visible to the camera.").catch(() => undefined)
      toast.warning("Low presence detected! Make sure you're visible to the camera.", { duration: 5000 })
    }
  }

  function startPresenceInterval() {
    stopPresenceInterval()
    sampler = setInterval(() => {
      const sample = frames.take()
      if (!states.isPresenceEnabled) return
      savePresenceScore(slotNow(), inWarmUp() ? 100 : sample)
    }, SAMPLE_PERIOD_MS)
  }

  function stopPresenceInterval() {
    if (sampler !== undefined) clearInterval(sampler)
    sampler = undefined
  }

  /** Slots and sampler: what runs whether or not a camera can be had. */
  function startRecording() {
    startPresenceSlot()
    startPresenceInterval()
    if (inWarmUp()) presenceStore.prefill(slotNow())
  }

  // ---- detection ----------------------------------------------------------------------------------

  function stopLoop() {
    loopRun++
    clearTimeout(loopTimer)
    loopTimer = undefined
    frames.forget()
  }

  /**
   * Looks at the camera's newest frame every DETECTION_PERIOD_MS, on a timer rather than on
   * animation frames: those stop while the main window is hidden behind the mini window, and a
   * frame on every one of them would spend a whole core on what a sample needs a few frames for.
   */
  function startLoop() {
    if (!detector || stopped) return
    stopLoop()
    const run = loopRun
    const active = () => run === loopRun && !stopped
    lastFrameTime = -1
    const step = async () => {
      loopTimer = undefined
      const began = performance.now()
      const v = video.value
      if (v && v.videoWidth > 0 && v.currentTime !== lastFrameTime) {
        lastFrameTime = v.currentTime
        try {
          const faces = await detector!.detect(v)
          if (active()) {
            detectionReady.value = true
            overlay.drawDetections(canvas.value, faces)
            frames.frame(faces.length > 0)
          }
        } catch (e) {
          void logInfo(`Detection loop error: ${errorText(e)}`)
        }
      }
      if (active()) loopTimer = setTimeout(step, Math.max(0, DETECTION_PERIOD_MS - (performance.now() - began)))
    }
    void step()
  }

  /**
   * Tracking stopped while a camera was opening (the page was left meanwhile): the camera that
   * opened is let go at once instead of staying on until the program ends.
   */
  function releasedAfterStop(): boolean {
    if (stopped) camera.stopCamera(video.value)
    return stopped
  }

  function restartDetection() {
    if (releasedAfterStop() || !video.value || !canvas.value) return
    overlay.resizeCanvasToVideo(video.value, canvas.value)
    detector?.reset()
    startLoop()
  }

  function onCameraLost() {
    stopLoop()
    overlay.clearCanvas(canvas.value)
  }

  async function waitForVideoElement() {
    while (!video.value && !stopped) await new Promise((r) => setTimeout(r, 10))
  }

  async function launchFaceDetectionTask() {
    states.isPresenceEnabled = true
    camera.isCameraLoading.value = true
    try {
      await waitForVideoElement()
      const v = video.value
      if (!v || stopped) return
      if (!v.srcObject) {
        const stream = await camera.initializeCamera(v)
        if (!stream || stopped) return
        camera.monitorCameraConnection(stream, onCameraLost)
      }
      await waitForData(v, FIRST_FRAME_WAIT_MS)
      if (!(await waitForPicture(v, FIRST_FRAME_WAIT_MS)) && !stopped) {
        await logInfo('Video has no dimensions after 5s — primary camera may be busy, trying fallback...')
        const fallback = await camera.tryFallbackCameras(v)
        if (!fallback) {
          await logInfo('No fallback camera available — giving up')
          return
        }
        camera.monitorCameraConnection(fallback, onCameraLost)
        await waitForPicture(v, SWITCH_FRAME_WAIT_MS)
      }
      if (stopped || !canvas.value) return
      overlay.resizeCanvasToVideo(v, canvas.value)
      await camera.enumerateCameras()
      if (!detector) {
        await logInfo('launchFaceDetectionTask: faceDetection not initialized, aborting')
        return
      }
      detector.reset()
      startLoop()
    } finally {
      releasedAfterStop()
      camera.isCameraLoading.value = false
    }
  }

  // ---- start and stop ----------------------------------------------------------------------------

  function startPresenceDetection() {
    void launchFaceDetectionTask()
    startRecording()
  }

  async function start() {
    await logInfo('Initiating Face Detection')
    let cameraUsable: boolean
    try {
      cameraUsable = await camera.probeCameraAccess()
    } catch (e) {
      await logInfo(`Camera permission check failed: ${e}`)
      cameraUsable = false
    }
    if (stopped) return
    if (!cameraUsable) {
      // Without a camera nobody can be seen: the sampler still runs, so the record shows the
      // time as not present instead of leaving it empty.
      toast.warning('Warning: Could not access camera!')
      states.isPresenceEnabled = true
      startRecording()
      return
    }
    await camera.enumerateCameras()
    await logInfo('Using the in-page face detector')
    await initFaceDetection()
    try {
      detector = getFaceDetector()
    } catch (e) {
      await logInfo(errorText(e))
      return
    }
    if (stopped) return
    navigator.mediaDevices.addEventListener('devicechange', onDeviceChange)
    startPresenceDetection()
  }

  function stopPresenceDetection() {
    // Leaving the route and unmounting both stop: the second has nothing left to do.
    if (stopped && !sampler && loopTimer === undefined && !camera.currentStream.value) return
    void logInfo('Presence: stopPresenceDetection called')
    stopped = true
    states.isPresenceEnabled = false
    lowPresence.reset()
    stopLoop()
    stopPresenceInterval()
    camera.stopCamera(video.value)
    overlay.clearCanvas(canvas.value)
    void logInfo('Presence: stopPresenceDetection completed')
  }

  // ---- camera events ----------------------------------------------------------------------------

  async function onDeviceChange() {
    await logInfo('Device change detected')
    await camera.enumerateCameras()
    if (camera.isCameraDisconnected.value && states.isPresenceEnabled && video.value && !stopped) {
      await logInfo('Attempting to reconnect camera after device change')
      await camera.attemptCameraReconnection(video.value, () => restartDetection())
    }
  }

  watch(
    () => settings.activeDevice,
    async (device) => {
      const v = video.value
      const stream = camera.currentStream.value
      const inUse = stream?.getVideoTracks()[0]?.getSettings().deviceId
      if (!previewOpen.value || camera.isSwitching.value || !stream || !v || !device || device === inUse || stopped) return
      onCameraLost()
      try {
        await camera.switchCamera(device, v)
        if (releasedAfterStop()) return
        await waitForPicture(v, SWITCH_FRAME_WAIT_MS)
        if (canvas.value) overlay.resizeCanvasToVideo(v, canvas.value)
        if (previewOpen.value) {
          detector?.reset()
          startLoop()
        }
      } catch (e) {
        await logInfo(`Camera switch failed: ${e}`)
      }
    },
  )

  // Reaching 0 seconds ends tracking, but only once a positive value was seen on this visit.
  watch(
    () => sessions.active_session_timer,
    (left) => {
      if (typeof left !== 'number') return
      if (left > 0) sawPositive = true
      else if (sawPositive && !stopped) stopPresenceDetection()
    },
  )

  // ---- preview ------------------------------------------------------------------------------------

  async function showPreview() {
    previewOpen.value = true
    detectionReady.value = false
    await camera.checkCameraAvailability(video.value ?? undefined).catch((e) => console.error('[preview] camera check:', e))
    setTimeout(() => {
      if (video.value && canvas.value) overlay.resizeCanvasToVideo(video.value, canvas.value)
    }, 100)
  }
  function hidePreview() {
    previewOpen.value = false
  }
  const togglePreview = () => (previewOpen.value ? hidePreview() : void showPreview())

  async function switchCamera(deviceId: string) {
    if (video.value) await camera.switchCamera(deviceId, video.value, () => restartDetection())
  }

  onScopeDispose(() => {
    stopPresenceDetection()
    navigator.mediaDevices?.removeEventListener?.('devicechange', onDeviceChange)
  })

  return {
    camera, previewOpen, detectionReady,
    start, startPresenceDetection, stopPresenceDetection, switchCamera, showPreview, hidePreview, togglePreview,
  }
}
