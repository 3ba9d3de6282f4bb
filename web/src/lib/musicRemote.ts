// The music events between the main window (which plays) and the mini window (a remote control).
import type { Unlisten } from '@/platform'
import { musicControl, musicProgress, musicStatus, musicStatusRequest, type MusicControl, type MusicStatus } from '@/platform/events'
import { useTrackStore } from '@/stores/trackStore'

export type { MusicControl } from '@/platform/events'

/** Runs one command of the mini window on the main window's player; anything malformed is ignored. */
export function runMusicControl(control: unknown): void {
  const c = (control ?? {}) as Record<string, unknown>
  const store = useTrackStore()
  switch (c.type) {
    case 'play':
      if (typeof c.id === 'number' && Number.isFinite(c.id)) store.setPlaying(c.id)
      break
    case 'stop':
      store.stop()
      break
    case 'pause':
      void store.pause()
      break
    case 'resume':
      store.resume()
      break
    case 'next':
      store.playNext()
      break
    case 'prev':
      store.playPrev()
      break
    case 'repeat':
      if (c.value === 'off' || c.value === 'all') store.setRepeat(c.value)
      break
  }
}

/** A `music-status` as the mini window takes it: each value only when it has the right type. */
export function applyMusicStatus(payload: unknown): void {
  const s = (payload ?? {}) as Partial<Record<keyof MusicStatus, unknown>>
  const store = useTrackStore()
  if (s.playingId === null || typeof s.playingId === 'number') {
    store.setPlaying(s.playingId)
    if (s.playingId === null) store.setProgress(0, 0)
  }
  if (s.repeat === 'off' || s.repeat === 'all') store.setRepeat(s.repeat)
  if (typeof s.paused === 'boolean') store.setPaused(s.paused)
}

/** In the mini window: follows the main window's player and asks it for its state once. */
export function followMainPlayer(): Unlisten[] {
  const store = useTrackStore()
  store.setAudioOwner(false)
  const stops = [
    musicStatus.listen(applyMusicStatus),
    musicProgress.listen((p) =>
      store.setProgress(Number(p?.currentTime) || 0, Number(p?.duration) || 0),
    ),
  ]
  void musicStatusRequest.emitTo('main', {}).catch(() => undefined)
  return stops
}

/** The mini window's commands to the main window. */
export function sendMusicControl(control: MusicControl): Promise<void> {
  return musicControl.emitTo('main', control)
}
