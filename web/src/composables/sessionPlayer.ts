// The main window's music player as the session page meets it: the page makes its window the
// audio owner, shows the player as its Music tab, passes the mini window's controls on and
// answers its status requests.
import type { Component } from 'vue'
import { musicStatus } from '@/platform/events'
import { provideSessionMusic } from '@/lib/sessionMusic'
import { runMusicControl, useTrackStore } from '@/stores/trackStore'

/** Registers the player, with `tab` as the session page's Music tab. */
export function registerSessionMusic(tab: Component): void {
  provideSessionMusic({
    setAudioOwner: (owner) => useTrackStore().setAudioOwner(owner),
    control: runMusicControl,
    sendStatus: () => void musicStatus.emitTo('mini', useTrackStore().status()).catch(() => undefined),
    tab,
  })
}
