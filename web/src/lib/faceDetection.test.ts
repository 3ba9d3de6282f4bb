import { afterEach, describe, expect, it, vi } from 'vitest'
import { closeFaceDetection, describeInitFailure, detectionSize, facesOf, getFaceDetector, initFaceDetection, scoreOf } from './faceDetection'

describe('the detector result', () => {
  it('reads the box and the confidence the runtime keeps beside it', () => {
    const faces = facesOf({
      detections: [{ boundingBox: { xCenter: 0.5, yCenter: 0.4, width: 0.2, height: 0.3 }, Z: [{ index: 0, ma: 0.92 }] }],
    })
    expect(faces).toHaveLength(1)
    expect(faces[0].score).toBeCloseTo(0.92)
    expect(faces[0].box.x).toBeCloseTo(0.4)
    expect(faces[0].box.y).toBeCloseTo(0.25)
    expect(faces[0].box.width).toBeCloseTo(0.2)
  })

  it('no detections, or one without a box, are no faces; a missing confidence counts 0', () => {
    expect(facesOf({})).toEqual([])
    expect(facesOf({ detections: [{ landmarks: [] }] })).toEqual([])
    expect(scoreOf({ boundingBox: { xCenter: 0, yCenter: 0, width: 1, height: 1 }, landmarks: [{ x: 0.5, y: 0.5, z: 0 }] })).toBe(0)
  })

  it('fails clearly before it is created, and describes a failed creation', () => {
    expect(() => getFaceDetector()).toThrow('FaceDetector not initialized. Call initFaceDetection() first.')
    expect(describeInitFailure(new Event('error'))).toBe('Event type: error')
    expect(describeInitFailure(new Error('no WebGL'))).toBe('no WebGL')
    expect(describeInitFailure({ code: 3 })).toBe('{"code":3}')
  })
})

describe('the copy the detector looks at', () => {
  it.each([
    [640, 480, 320, 240],
    [1280, 720, 320, 180],
    [1920, 1080, 320, 180],
    [480, 640, 320, 427], // a camera on its side keeps its proportions
    [320, 240, 320, 240],
    [160, 120, 160, 120], // never enlarged
    [0, 0, 0, 0], // no picture yet
  ])('a %i x %i frame is looked at as %i x %i', (width, height, w, h) => {
    expect(detectionSize(width, height)).toEqual({ width: w, height: h })
  })
})

describe('closing the detector', () => {
  /** A runtime whose answer to a picture waits until `answer` is called. */
  function fakeRuntime() {
    const events: string[] = []
    let answer = () => {}
    class FakeSolution {
      listener?: (r: { detections: [] }) => void
      setOptions() {}
      onResults(listener: (r: { detections: [] }) => void) {
        this.listener = listener
      }
      async initialize() {}
      send() {
        events.push('send')
        return new Promise<void>((resolve) => {
          answer = () => {
            this.listener?.({ detections: [] })
            resolve()
          }
        })
      }
      reset() {}
      async close() {
        events.push('close')
      }
    }
    window.FaceDetection = FakeSolution as never
    const script = document.createElement('script')
    script.dataset.faceDetection = ''
    document.head.appendChild(script)
    vi.stubGlobal('createImageBitmap', async () => ({ close() {} }))
    return { events, answer: () => answer() }
  }
  afterEach(() => {
    delete window.FaceDetection
    document.head.querySelector('script[data-face-detection]')?.remove()
    vi.unstubAllGlobals()
  })

  it('waits for the picture in hand, then lets go so that the next visit creates a new one', async () => {
    const runtime = fakeRuntime()
    await initFaceDetection()
    const first = getFaceDetector()
    const canvas = Object.assign(document.createElement('canvas'), { width: 640, height: 480 })
    const looking = first.detect(canvas)
    await vi.waitFor(() => expect(runtime.events).toEqual(['send']))
    const closing = closeFaceDetection(first)
    expect(() => getFaceDetector()).toThrow('FaceDetector not initialized')
    await Promise.resolve()
    expect(runtime.events).toEqual(['send'])
    runtime.answer()
    expect(await looking).toEqual([])
    await closing
    expect(runtime.events).toEqual(['send', 'close'])
    await initFaceDetection()
    expect(getFaceDetector()).not.toBe(first)
  })

  it("closing an earlier visit's detector leaves the current one in place", async () => {
    fakeRuntime()
    await initFaceDetection()
    const earlier = getFaceDetector()
    await closeFaceDetection(earlier)
    await initFaceDetection()
    const current = getFaceDetector()
    await closeFaceDetection(earlier)
    expect(getFaceDetector()).toBe(current)
    await closeFaceDetection(current)
  })
})
