import { describe, expect, it } from 'vitest'
import { CONFETTI_COLOURS, confettiField, newPiece, stepPiece } from './confetti'

const fixed = (...values: number[]) => {
  let i = 0
  return () => values[i++ % values.length]
}

describe('confetti', () => {
  it.each([
    [0, { x: 0, y: 0, size: 5, colour: CONFETTI_COLOURS[0], vx: -3, vy: 2, rotation: 0, spin: -5 }],
    [0.999999, { x: 800, y: 100, size: 12, colour: CONFETTI_COLOURS[8], vx: 3, vy: 6, rotation: 360, spin: 5 }],
  ])('a piece drawn with %d lies at the edges of its ranges', (r, want) => {
    const piece = newPiece(confettiField(800, 600, [0, 100], 250), fixed(r))
    for (const [key, value] of Object.entries(want))
      typeof value === 'number' ? expect(piece[key as keyof typeof piece]).toBeCloseTo(value, 2) : expect(piece[key as keyof typeof piece]).toBe(value)
  })

  it('starts a piece again near the band top once it falls past the limit', () => {
    const field = confettiField(800, 600, [0, 100], 250)
    const piece = { x: 10, y: 248, size: 6, colour: '#fff', vx: 1, vy: 4, rotation: 10, spin: 2 }
    stepPiece(piece, field, fixed(0.5))
    expect([piece.x, piece.y, piece.rotation]).toEqual([400, 0, 12])
    const falling = { ...piece, y: 100 }
    stepPiece(falling, field)
    expect(falling.y).toBe(104)
  })

  it('uses the whole height without a band or limit', () => {
    expect(confettiField(300, 500)).toEqual({ width: 300, spawnTop: 0, spawnBottom: 500, fallLimit: 500 })
  })
})
