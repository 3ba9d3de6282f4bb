// The main window's music player as the session page meets it: the page makes its window the
// audio owner, shows the player as its Music tab, passes the mini window's controls on and
// answers its status requests. The application is given the player at start, so the session page
// need not load the player's code before it shows the tab.
import { inject, type App, type Component, type InjectionKey } from 'vue'
import { musicStatus } from '@/platform/events'
import { runMusicControl, useTrackStore } from '@/stores/trackStore'

export interface SessionMusic {
  setAudioOwner(owner: boolean): void
  /** A `music-control` message of the mini window. */
  control(message: unknown): void
  /** Answers a `music-status-request` with the current `music-status`. */
  sendStatus(): void
  /** The session page's Music tab. */
  tab: Component
}

const SESSION_MUSIC: InjectionKey<SessionMusic> = Symbol('session music')

/** Gives the application the player, with `tab` as the session page's Music tab. */
export function registerSessionMusic(app: App, tab: Component): void {
  app.provide(SESSION_MUSIC, {
    setAudioOwner: (owner) => useTrackStore().setAudioOwner(owner),
    control: runMusicControl,
    sendStatus: () => void musicStatus.emitTo('mini', useTrackStore().status()).catch(() => undefined),
    tab,
  })
}

/** The player, in a component's set-up; none where the application was given none. */
export const useSessionMusic = (): SessionMusic | null => inject(SESSION_MUSIC, null)
