// Where the session page meets the music player: the player registers itself here, and the page
// makes its window the audio owner and passes the mini window's music messages on.
import type { Component } from 'vue'

export interface SessionMusic {
  setAudioOwner(owner: boolean): void
  /** A `music-control` message of the mini window. */
  control(message: unknown): void
  /** Answers a `music-status-request` with the current `music-status`. */
  sendStatus(): void
  /** The session page's Music tab. */
  tab?: Component
}

let music: SessionMusic | null = null

export function provideSessionMusic(player: SessionMusic | null): void {
  music = player
}

export function sessionMusic(): SessionMusic | null {
  return music
}
