import { describe, expect, it } from 'vitest'
import { miniCurrentTrack, nextTrackId, prevTrackId, sessionCurrentTrack, type Track } from './music'

const t = (id: number, extra: Partial<Track> = {}): Track => ({ id, downloaded: false, filename: `${id}.wav`, ...extra })
const list = [t(1), t(2), t(3)]

describe('stepping through the tracks', () => {
  it.each([
    // playing, repeat, next, previous
    [null, 'off', 1, 3],
    [1, 'off', 2, 1], // the first stays the first without repeat
    [1, 'all', 2, 3],
    [2, 'off', 3, 1],
    [3, 'off', null, 2], // the last one stops playback without repeat
    [3, 'all', 1, 2],
    [9, 'off', 1, 1], // a track that is not listed
    [9, 'all', 1, 3],
  ] as const)('playing %s with repeat %s: next %s, previous %s', (playing, repeat, next, prev) => {
    expect(nextTrackId(list, playing, repeat)).toBe(next)
    expect(prevTrackId(list, playing, repeat)).toBe(prev)
  })

  it('does nothing without tracks', () => {
    expect(nextTrackId([], 1, 'all')).toBeUndefined()
    expect(prevTrackId([], null, 'off')).toBeUndefined()
  })
})

describe('current track', () => {
  const tracks = [t(1, { filename: undefined }), t(2, { downloaded: true, filename: undefined }), t(3, { downloaded: true }), t(4)]
  it.each([
    [null, 3, 3],
    [4, 3, 4], // the session tab shows only downloaded tracks; the mini shows the playing one
    [2, 2, 2],
  ])('playing %s: session tab %s, mini %s', (playing, session, mini) => {
    expect(sessionCurrentTrack(tracks, playing)?.id).toBe(session)
    expect(miniCurrentTrack(tracks, playing)?.id).toBe(mini)
  })

  it('falls back to the first with a file, then the first', () => {
    expect(miniCurrentTrack([t(1, { filename: undefined }), t(2)], null)?.id).toBe(2)
    expect(miniCurrentTrack([t(1, { filename: undefined })], null)?.id).toBe(1)
    expect(sessionCurrentTrack([t(1, { downloaded: true, filename: undefined })], null)?.id).toBe(1)
    expect(sessionCurrentTrack([t(1)], null)).toBeUndefined()
  })
})
