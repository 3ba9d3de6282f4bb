// The focus music of one window. The window that owns the audio (the main window) plays the
// tracks from the program's `audio` folder and reports its state to the mini window; a window
// that does not own it only shows the state it is told.
import { defineStore } from 'pinia'
import { ref, watch } from 'vue'
import { mediaUrl, paths } from '@/platform'
import { musicProgress, musicStatus, type BridgeEvent, type MusicStatus } from '@/platform/events'
import { getTracks } from '@/platform/commands'
import { nextTrackId, prevTrackId, type Repeat, type Track } from '@/lib/music'

let audioFolder: Promise<string> | undefined

/** The address of a downloaded track in the program's `audio` folder. */
async function trackUrl(filename: string): Promise<string> {
  audioFolder ??= paths.resolveDirectory('resource').then((dir) => `${dir.replace(/\/$/, '')}/audio`)
  audioFolder.catch(() => (audioFolder = undefined))
  return mediaUrl(`${await audioFolder}/${filename}`)
}

/** Sends to the mini window; it may not exist, and then nothing is lost. */
const toMini = <P>(event: BridgeEvent<P>, payload: P) => void event.emitTo('mini', payload).catch(() => undefined)

export const useTrackStore = defineStore('trackStore', () => {
  const tracks = ref<Track[]>([])
  const playingId = ref<number | null>(null)
  const repeat = ref<Repeat>('off')
  const isAudioOwner = ref(true)
  const isPaused = ref(false)
  const currentTime = ref(0)
  const audioDuration = ref(0)

  let audio: HTMLAudioElement | null = null
  // The start under way, from the read of the file to the element's first sound; it answers the
  // element it started, or null when it was overtaken or could not start. A pause or resume
  // pressed meanwhile acts on what it answers, never on the track before.
  let starting: Promise<HTMLAudioElement | null> | null = null
  // Each start gets a number, so that a start overtaken by the next one (the file's address is
  // asked of the shell first) does not play.
  let playRound = 0

  async function fetch(): Promise<void> {
    const reply = await getTracks()
    const list = Array.isArray(reply) ? reply : reply?.data
    tracks.value = Array.isArray(list) ? list : []
  }

  function status(): MusicStatus {
    return { playingId: playingId.value, repeat: repeat.value, paused: isPaused.value }
  }

  function discardAudio() {
    if (!audio) return
    audio.pause()
    if (audio.src.startsWith('blob:')) URL.revokeObjectURL(audio.src)
    audio.removeAttribute('src')
    audio = null
  }

  function onProgress(this: HTMLAudioElement) {
    if (this !== audio) return
    currentTime.value = this.currentTime
    audioDuration.value = Number.isFinite(this.duration) ? this.duration : 0
    toMini(musicProgress, { currentTime: currentTime.value, duration: audioDuration.value })
  }

  function play(id: number) {
    const round = ++playRound
    const track = tracks.value.find((t) => t.id === id)
    if (!track?.filename) {
      // Selected but not playable: the previous track must not go on under its name.
      starting = null
      discardAudio()
      return
    }
    const start = startTrack(round, id, track.filename)
    starting = start
    void start.finally(() => {
      if (starting === start) starting = null
    })
  }

  async function startTrack(round: number, id: number, filename: string): Promise<HTMLAudioElement | null> {
    let url: string
    try {
      url = await trackUrl(filename)
    } catch {
      return null
    }
    if (round !== playRound || playingId.value !== id) {
      if (url.startsWith('blob:')) URL.revokeObjectURL(url)
      return null
    }
    discardAudio()
    const element = new Audio(url)
    audio = element
    isPaused.value = false
    currentTime.value = 0
    audioDuration.value = 0
    element.addEventListener('timeupdate', onProgress)
    element.addEventListener('durationchange', onProgress)
    element.addEventListener('ended', () => {
      if (element === audio) playNext()
    })
    await element.play().catch(() => undefined)
    return element
  }

  // The mini window hears of every change first, then the audio follows.
  watch(
    [playingId, repeat, isPaused],
    () => {
      if (isAudioOwner.value) toMini(musicStatus, status())
    },
    { flush: 'sync' },
  )
  watch(
    playingId,
    (id) => {
      if (!isAudioOwner.value) return
      if (id === null) {
        ++playRound
        audio?.pause()
        isPaused.value = false
      } else {
        play(id)
      }
    },
    { flush: 'sync' },
  )

  function setPlaying(id: number | null) {
    playingId.value = id
  }

  async function pause() {
    if (!isAudioOwner.value) return
    const pending = starting
    if (pending) (await pending)?.pause()
    else audio?.pause()
    isPaused.value = true
  }

  function resume() {
    if (!isAudioOwner.value || !audio || starting) return
    audio.play().catch(() => undefined)
    isPaused.value = false
  }

  function stop() {
    audio?.pause()
    playingId.value = null
    isPaused.value = false
  }

  function playNext() {
    const next = nextTrackId(tracks.value, playingId.value, repeat.value)
    if (next !== undefined) playingId.value = next
  }

  function playPrev() {
    const prev = prevTrackId(tracks.value, playingId.value, repeat.value)
    if (prev !== undefined) playingId.value = prev
  }

  function toggleRepeat() {
    repeat.value = repeat.value === 'all' ? 'off' : 'all'
  }

  function setRepeat(value: Repeat) {
    if (value === 'off' || value === 'all') repeat.value = value
  }

  function setAudioOwner(flag: boolean) {
    isAudioOwner.value = flag
  }

  function setPaused(flag: boolean) {
    isPaused.value = flag
  }

  /** Shown progress in a window that does not play (from the owner's "music-progress"). */
  function setProgress(time: number, duration: number) {
    currentTime.value = time
    audioDuration.value = duration
  }

  function markDownloaded(id: number) {
    const track = tracks.value.find((t) => t.id === id)
    if (track) track.downloaded = true
  }

  return {
    tracks, playingId, repeat, isAudioOwner, isPaused, currentTime, audioDuration,
    fetch, status, setPlaying, pause, resume, stop, playNext, playPrev, toggleRepeat, setRepeat,
    setAudioOwner, setPaused, setProgress, markDownloaded,
  }
})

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
