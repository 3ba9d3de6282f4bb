// Stepping through the track list and showing times, shared by the main window's player and the
// mini window's remote control.

import type { Track } from '@/platform/commands'

export type { Track }

export type Repeat = 'off' | 'all'

/** The track after the playing one; null stops playback; undefined leaves things as they are. */
export function nextTrackId(tracks: Track[], playingId: number | null, repeat: Repeat): number | null | undefined {
  if (!tracks.length) return undefined
  const at = playingId === null ? -1 : tracks.findIndex((t) => t.id === playingId)
  if (at < 0) return tracks[0].id
  if (at === tracks.length - 1) return repeat === 'all' ? tracks[0].id : null
  return tracks[at + 1].id
}

/** The track before the playing one; undefined leaves things as they are. */
export function prevTrackId(tracks: Track[], playingId: number | null, repeat: Repeat): number | undefined {
  if (!tracks.length) return undefined
  const last = tracks[tracks.length - 1].id
  if (playingId === null) return last
  const at = tracks.findIndex((t) => t.id === playingId)
  if (at <= 0) return repeat === 'all' ? last : tracks[0].id
  return tracks[at - 1].id
}

/** The session page's current track: the playing one when downloaded, else the first downloaded one with a file. */
export function sessionCurrentTrack(tracks: Track[], playingId: number | null): Track | undefined {
  const downloaded = tracks.filter((t) => t.downloaded)
  return downloaded.find((t) => t.id === playingId) ?? downloaded.find((t) => t.filename) ?? downloaded[0]
}

/** The mini window's current track: the playing one, else the first downloaded with a file, else the first with a file, else the first. */
export function miniCurrentTrack(tracks: Track[], playingId: number | null): Track | undefined {
  return (
    tracks.find((t) => t.id === playingId) ??
    tracks.find((t) => t.downloaded && t.filename) ??
    tracks.find((t) => t.filename) ??
    tracks[0]
  )
}
