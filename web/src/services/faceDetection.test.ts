import { describe, expect, it } from 'vitest'
import { errorText } from '@/platform'
import { detectionSize, facesOf, getFaceDetector, scoreOf } from './faceDetection'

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
    expect(errorText(new Event('error'))).toBe('Event type: error')
    expect(errorText(new Error('no WebGL'))).toBe('no WebGL')
    expect(errorText({ code: 3 })).toBe('{"code":3}')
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
