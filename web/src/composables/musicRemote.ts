// The music events between the main window (which plays) and the mini window (a remote control).
import type { Unlisten } from '@/platform'
import { musicControl, musicProgress, musicStatus, musicStatusRequest, type MusicControl } from '@/platform/events'
import { applyMusicStatus, useTrackStore } from '@/stores/trackStore'

export type { MusicControl } from '@/platform/events'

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
