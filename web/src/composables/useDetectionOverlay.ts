// The detected faces drawn over the camera picture: a green box and the confidence above it.
import type { Face } from '@/services/faceDetection'

const BOX_COLOUR = '#00FF00'
const LABEL_BACKGROUND = 'rgba(0, 0, 0, 0.6)'
const LABEL_MARGIN = 4

/** The text above a face: its confidence in percent with one decimal. */
export const faceLabel = (face: Face) => `${(face.score * 100).toFixed(1)}%`

export function useDetectionOverlay() {
  function resizeCanvasToVideo(video: HTMLVideoElement, canvas: HTMLCanvasElement) {
    const shown = video.getBoundingClientRect()
    canvas.width = video.videoWidth || Math.round(shown.width)
    canvas.height = video.videoHeight || Math.round(shown.height)
    canvas.style.width = `${shown.width}px`
    canvas.style.height = `${shown.height}px`
  }

  function clearCanvas(canvas: HTMLCanvasElement | null | undefined) {
    canvas?.getContext('2d')?.clearRect(0, 0, canvas.width, canvas.height)
  }

  function drawDetections(canvas: HTMLCanvasElement | null | undefined, faces: Face[]) {
    const ctx = canvas?.getContext('2d')
    if (!canvas || !ctx) return
    ctx.clearRect(0, 0, canvas.width, canvas.height)
    ctx.font = '16px system-ui, sans-serif'
    ctx.textBaseline = 'top'
    for (const face of faces) {
      const x = face.box.x * canvas.width
      const y = face.box.y * canvas.height
      const w = face.box.width * canvas.width
      const h = face.box.height * canvas.height
      ctx.lineWidth = 3
      ctx.strokeStyle = BOX_COLOUR
      ctx.strokeRect(x, y, w, h)
      const text = faceLabel(face)
      const tw = ctx.measureText(text).width + 2 * LABEL_MARGIN
      const th = 16 + 2 * LABEL_MARGIN
      // Above the box, held inside the canvas.
      const lx = Math.min(Math.max(0, x), Math.max(0, canvas.width - tw))
      const ly = Math.min(Math.max(0, y - th), Math.max(0, canvas.height - th))
      ctx.fillStyle = LABEL_BACKGROUND
      ctx.fillRect(lx, ly, tw, th)
      ctx.fillStyle = '#fff'
      ctx.fillText(text, lx + LABEL_MARGIN, ly + LABEL_MARGIN)
    }
  }

  return { resizeCanvasToVideo, drawDetections, clearCanvas }
}
