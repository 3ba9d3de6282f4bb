// The face detector of the presence check: the short-range face model run in the page, with its
// runtime and model served from our own origin (never from the internet). Everything else in the
// front-end sees only the small typed result below.
import { logInfo } from './log'
import { errorText } from '@/platform'

/** Where the runtime and the model are served from (packed into the embedded assets at build time). */
export const FACE_DETECTION_FOLDER = '/mediapipe/'
export const FACE_MODEL_FILE = 'face_detection_short_range.tflite'

/** A face's box as shares of the picture's width and height, from its top-left corner. */
export interface FaceBox {
  x: number
  y: number
  width: number
  height: number
}

export interface Face {
  /** Confidence from 0 to 1. */
  score: number
  box: FaceBox
}

export type DetectorInput = HTMLVideoElement | HTMLCanvasElement | HTMLImageElement

/**
 * The widest picture the runtime is handed. The short-range model looks at 128 px, so a smaller
 * copy finds the same faces, and handing the runtime a whole camera frame costs several times
 * the detection itself.
 */
export const DETECTION_WIDTH = 320

export interface FaceDetector {
  /** The faces found in the picture. */
  detect(image: DetectorInput): Promise<Face[]>
  /** Restarts the detector's stream state before the next picture (after a camera change). */
  reset(): void
  close(): Promise<void>
}

// ---- the runtime's own shapes, as far as we read them ----
interface RawRect {
  xCenter: number
  yCenter: number
  width: number
  height: number
}
interface RawDetection {
  boundingBox?: RawRect
  [field: string]: unknown
}
interface RawResults {
  detections?: RawDetection[]
}
interface RawSolution {
  setOptions(options: Record<string, unknown>): void
  onResults(listener: (results: RawResults) => void): void
  initialize(): Promise<void>
  send(inputs: { image: DetectorInput | ImageBitmap }): Promise<void>
  reset(): void
  close(): Promise<void>
}
type RawSolutionClass = new (config: { locateFile: (file: string) => string }) => RawSolution

declare global {
  interface Window {
    FaceDetection?: RawSolutionClass
  }
}

/**
 * The confidence of one detection. The runtime keeps it under a name it does not declare: a list
 * of one classification, {index, <score>}, beside the box.
 */
export function scoreOf(detection: RawDetection): number {
  for (const [key, value] of Object.entries(detection)) {
    if (key === 'boundingBox' || key === 'landmarks' || !Array.isArray(value) || value.length === 0) continue
    const first = value[0] as unknown
    if (!first || typeof first !== 'object') continue
    for (const [field, v] of Object.entries(first as Record<string, unknown>))
      if (field !== 'index' && typeof v === 'number' && v >= 0 && v <= 1) return v
  }
  return 0
}

/** The size of the copy the runtime is handed: at most DETECTION_WIDTH wide, in proportion. */
export function detectionSize(width: number, height: number): { width: number; height: number } {
  if (!(width > DETECTION_WIDTH) || !(height > 0)) return { width, height }
  return { width: DETECTION_WIDTH, height: Math.max(1, Math.round((height * DETECTION_WIDTH) / width)) }
}

function pictureSize(image: DetectorInput): { width: number; height: number } {
  if (image instanceof HTMLVideoElement) return { width: image.videoWidth, height: image.videoHeight }
  if (image instanceof HTMLImageElement) return { width: image.naturalWidth, height: image.naturalHeight }
  return { width: image.width, height: image.height }
}

/** The typed faces of one result. */
export function facesOf(results: RawResults): Face[] {
  return (results.detections ?? [])
    .filter((d) => d.boundingBox)
    .map((d) => {
      const b = d.boundingBox as RawRect
      return {
        score: scoreOf(d),
        box: { x: b.xCenter - b.width / 2, y: b.yCenter - b.height / 2, width: b.width, height: b.height },
      }
    })
}

function loadScript(src: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const existing = document.querySelector<HTMLScriptElement>(`script[data-face-detection]`)
    if (existing && window.FaceDetection) return resolve()
    const script = existing ?? document.createElement('script')
    script.dataset.faceDetection = ''
    script.addEventListener('load', () => resolve(), { once: true })
    script.addEventListener('error', () => reject(new Error(`could not load ${src}`)), { once: true })
    if (!existing) {
      script.src = src
      document.head.appendChild(script)
    }
  })
}

async function createDetector(): Promise<FaceDetector> {
  await loadScript(`${FACE_DETECTION_FOLDER}face_detection.js`)
  const Solution = window.FaceDetection
  if (!Solution) throw new Error('the face-detection runtime did not load')
  const solution = new Solution({ locateFile: (file) => `${FACE_DETECTION_FOLDER}${file}` })
  // The model choice and CPU inference only: the runtime aborts on its other options. On the CPU a
  // frame takes a fraction of what software-rendered WebGL takes, and no GPU is needed.
  solution.setOptions({ model: 'short', useCpuInference: true })
  let pending: ((faces: Face[]) => void) | undefined
  solution.onResults((results) => {
    pending?.(facesOf(results))
    pending = undefined
  })
  await solution.initialize()
  // One picture at a time: the runtime answers each send through the one results listener.
  let queue: Promise<unknown> = Promise.resolve()
  const look = async (image: DetectorInput): Promise<Face[]> => {
    const { width, height } = pictureSize(image)
    const size = detectionSize(width, height)
    // A picture without a size (a camera not yet started) holds nothing to find.
    if (!(size.width > 0 && size.height > 0)) return []
    const copy = await createImageBitmap(image, { resizeWidth: size.width, resizeHeight: size.height, resizeQuality: 'medium' })
    try {
      return await new Promise<Face[]>((resolve, reject) => {
        pending = resolve
        solution.send({ image: copy }).then(
          () => {
            // A picture without a result (not yet decodable) counts as no face.
            if (pending === resolve) {
              pending = undefined
              resolve([])
            }
          },
          (e) => {
            pending = undefined
            reject(e)
          },
        )
      })
    } finally {
      copy.close()
    }
  }
  return {
    detect(image) {
      const run = queue.then(() => look(image))
      queue = run.catch(() => undefined)
      return run
    },
    reset: () => solution.reset(),
    close: () => solution.close(),
  }
}

let detector: FaceDetector | null = null
let starting: Promise<void> | null = null

/** Creates the detector once; a failure is logged and leaves no detector (a later call tries again). */
export function initFaceDetection(): Promise<void> {
  if (detector) return Promise.resolve()
  starting ??= (async () => {
    await logInfo(`WASM folder URL: ${FACE_DETECTION_FOLDER}`)
    await logInfo(`Model file URL: ${FACE_DETECTION_FOLDER}${FACE_MODEL_FILE}`)
    try {
      detector = await createDetector()
      await logInfo('FaceDetector initialized')
    } catch (e) {
      detector = null
      await logInfo(`FaceDetector init failed: ${errorText(e)}`)
    } finally {
      starting = null
    }
  })()
  return starting
}

export function getFaceDetector(): FaceDetector {
  if (!detector) throw new Error('FaceDetector not initialized. Call initFaceDetection() first.')
  return detector
}
