import { describe, expect, it } from 'vitest'
import { progressTracker } from './updates'

describe('download progress', () => {
  it('keeps the progress at 0 when the total is unknown', () => {
    const seen: number[] = []
    const track = progressTracker((p) => seen.push(p), 'done')
    track({ event: 'Started', contentLength: null })
    track({ event: 'Progress', chunkLength: 10 })
    expect(seen).toEqual([])
    const known = progressTracker((p) => seen.push(p), 'done')
    known({ event: 'Started', contentLength: 300 })
    known({ event: 'Progress', chunkLength: 100 })
    expect(seen).toEqual([33])
  })
})
