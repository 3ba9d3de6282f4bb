// Confetti pieces: where they start, how they move each frame and when they start again.

export const CONFETTI_COLOURS = ['#ff0a54', '#ff477e', '#ff7096', '#ff85a1', '#fbb1bd', '#ffd6d6', '#ffee93', '#a0e7e5', '#b4f8c8']
export const CONFETTI_PIECES = 50

export interface ConfettiPiece {
  x: number
  y: number
  size: number
  colour: string
  vx: number
  vy: number
  rotation: number
  spin: number
}

/** The space the pieces live in: the canvas width, the band they start in and where they fall out. */
export interface ConfettiField {
  width: number
  spawnTop: number
  spawnBottom: number
  fallLimit: number
}

type Random = () => number
const between = (random: Random, low: number, high: number) => low + random() * (high - low)

/** Without a spawn band the pieces start anywhere in the height; without a limit they fall to the bottom. */
export function confettiField(width: number, height: number, spawn?: [number, number], fallLimit?: number): ConfettiField {
  return {
    width,
    spawnTop: spawn ? spawn[0] : 0,
    spawnBottom: spawn ? spawn[1] : height,
    fallLimit: fallLimit ?? height,
  }
}

export function newPiece(field: ConfettiField, random: Random = Math.random): ConfettiPiece {
  return {
    x: random() * field.width,
    y: between(random, field.spawnTop, field.spawnBottom),
    size: between(random, 5, 12),
    colour: CONFETTI_COLOURS[Math.floor(random() * CONFETTI_COLOURS.length)],
    vx: between(random, -3, 3),
    vy: between(random, 2, 6),
    rotation: random() * 360,
    spin: between(random, -5, 5),
  }
}

/** One frame: the piece moves and turns by its speeds; past the fall limit it starts again near the band's top. */
export function stepPiece(piece: ConfettiPiece, field: ConfettiField, random: Random = Math.random): void {
  piece.x += piece.vx
  piece.y += piece.vy
  piece.rotation += piece.spin
  if (piece.y > field.fallLimit) {
    piece.x = random() * field.width
    piece.y = field.spawnTop + between(random, -10, 10)
  }
}
