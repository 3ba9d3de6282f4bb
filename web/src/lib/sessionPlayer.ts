// The main window's music player as the session page meets it: the page makes its window the
// audio owner, shows the player as its Music tab, passes the mini window's controls on and
// answers its status requests.
import { defineAsyncComponent } from 'vue'
import { musicStatus } from '@/platform/events'
import { provideSessionMusic } from '@/lib/sessionMusic'
import { runMusicControl } from '@/lib/musicRemote'
import { useTrackStore } from '@/stores/trackStore'

export function registerSessionMusic(): void {
  provideSessionMusic({
    setAudioOwner: (owner) => useTrackStore().setAudioOwner(owner),
    control: runMusicControl,
    sendStatus: () => void musicStatus.emitTo('mini', useTrackStore().status()).catch(() => undefined),
    tab: defineAsyncComponent(() => import('@/components/music/music.vue')),
  })
}
