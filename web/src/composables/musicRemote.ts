// The music events between the main window (which plays) and the mini window (a remote control).
import { emitTo, listen, type Unlisten } from '@/platform'
import { applyMusicStatus, useTrackStore } from '@/stores/trackStore'

export type MusicControl =
  | { type: 'play'; id: number }
  | { type: 'stop' | 'pause' | 'resume' | 'next' | 'prev' }
  | { type: 'repeat'; value: 'off' | 'all' }

/** In the mini window: follows the main window's player and asks it for its state once. */
export function followMainPlayer(): Unlisten[] {
  const store = useTrackStore()
  store.setAudioOwner(false)
  const stops = [
    listen('music-status', applyMusicStatus),
    listen<{ currentTime?: number; duration?: number }>('music-progress', (p) =>
      store.setProgress(Number(p?.currentTime) || 0, Number(p?.duration) || 0),
    ),
  ]
  void emitTo('main', 'music-status-request', {}).catch(() => undefined)
  return stops
}

/** The mini window's commands to the main window. */
export function sendMusicControl(control: MusicControl): Promise<void> {
  return emitTo('main', 'music-control', control)
}
