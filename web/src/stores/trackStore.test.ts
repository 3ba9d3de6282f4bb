import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useFakeShell } from '@/test-support'
import { useTrackStore } from './trackStore'
import { applyMusicStatus, runMusicControl } from '@/lib/musicRemote'

// An audio element whose start the test lets happen.
class FakeAudio {
  static made: FakeAudio[] = []
  src: string
  paused = true
  currentTime = 0
  duration = NaN
  log: string[] = []
  listeners = new Map<string, (() => void)[]>()
  start!: () => void
  constructor(src: string) {
    this.src = src
    FakeAudio.made.push(this)
  }
  play() {
    this.log.push('play')
    return new Promise<void>((resolve) => {
      this.start = () => {
        this.paused = false
        resolve()
      }
    })
  }
  pause() {
    this.log.push('pause')
    this.paused = true
  }
  removeAttribute() {}
  addEventListener(event: string, fn: () => void) {
    this.listeners.set(event, [...(this.listeners.get(event) ?? []), fn])
  }
  fire(event: string) {
    for (const fn of this.listeners.get(event) ?? []) fn.call(this)
  }
}

const flush = () => new Promise((r) => setTimeout(r, 0))
const tracks = [
  { id: 1, title: 'One', filename: 'one.wav', downloaded: true },
  { id: 2, title: 'Two', downloaded: false },
  { id: 3, title: 'Three', filename: 'three wav.wav', downloaded: true },
]

describe('trackStore in the window that plays', () => {
  beforeEach(() => {
    FakeAudio.made = []
    vi.stubGlobal('Audio', FakeAudio)
  })
  afterEach(() => vi.unstubAllGlobals())

  function setUp() {
    const shell = useFakeShell({ handlers: { get_tracks: () => ({ data: tracks }) } })
    return { shell, store: useTrackStore() }
  }

  it('plays a file of the audio folder and tells the mini window first', async () => {
    const { shell, store } = setUp()
    await store.fetch()
    store.setPlaying(3)
    expect(shell.emitted.map((e) => [e.target, e.event, e.payload])).toEqual([['mini', 'music-status', { playingId: 3, repeat: 'off', paused: false }]])
    await flush()
    expect(FakeAudio.made.map((a) => a.src)).toEqual(['asset://localhost/opt/velmora/resource/audio/three%20wav.wav'])
    const audio = FakeAudio.made[0]
    audio.currentTime = 4
    audio.duration = 20
    audio.fire('timeupdate')
    expect(shell.emitted.at(-1)).toEqual({ target: 'mini', event: 'music-progress', payload: { currentTime: 4, duration: 20 } })
  })

  it('pauses a start that is still under way once it has started', async () => {
    const { store } = setUp()
    await store.fetch()
    store.setPlaying(1)
    await flush()
    const audio = FakeAudio.made[0]
    const paused = store.pause()
    expect(store.isPaused).toBe(false)
    audio.start()
    await paused
    expect(audio.log).toEqual(['play', 'pause'])
    expect(store.isPaused).toBe(true)
    store.resume()
    expect(audio.log).toEqual(['play', 'pause', 'play'])
    expect(store.isPaused).toBe(false)
  })

  // The file is read for its address before the element exists: a press in that moment is part
  // of the start too.
  it('pauses a start pressed while its file is still being read', async () => {
    const { store } = setUp()
    await store.fetch()
    store.setPlaying(1)
    const paused = store.pause()
    await flush()
    const audio = FakeAudio.made[0]
    audio.start()
    await paused
    expect(audio.log).toEqual(['play', 'pause'])
    expect(store.isPaused).toBe(true)
  })

  it('does not resume the track before while the next one\'s file is being read', async () => {
    const { store } = setUp()
    await store.fetch()
    store.setPlaying(1)
    await flush()
    const first = FakeAudio.made[0]
    first.start()
    await store.pause()
    store.setPlaying(3)
    store.resume()
    expect(first.log).toEqual(['play', 'pause'])
    await flush()
    expect(FakeAudio.made.map((a) => a.log)).toEqual([['play', 'pause', 'pause'], ['play']])
  })

  it('does not resume while a start is pending', async () => {
    const { store } = setUp()
    await store.fetch()
    store.setPlaying(1)
    await flush()
    store.resume()
    expect(FakeAudio.made[0].log).toEqual(['play'])
  })

  it('selects a track without a file but plays nothing, and silences the one before', async () => {
    const { store } = setUp()
    await store.fetch()
    store.setPlaying(1)
    await flush()
    store.setPlaying(2)
    await flush()
    expect(FakeAudio.made).toHaveLength(1)
    expect(FakeAudio.made[0].paused).toBe(true)
    expect(store.playingId).toBe(2)
  })

  it('goes on to the next track at the end, and stops after the last without repeat', async () => {
    const { store } = setUp()
    await store.fetch()
    store.setPlaying(3)
    await flush()
    FakeAudio.made[0].fire('ended')
    expect(store.playingId).toBeNull()
    store.setRepeat('all')
    store.setPlaying(3)
    await flush()
    FakeAudio.made[1].fire('ended')
    expect(store.playingId).toBe(1)
  })

  it.each([
    [{ type: 'play', id: 3 }, 3],
    [{ type: 'play', id: '3' }, null],
    [{ type: 'next' }, 1],
    [{ type: 'prev' }, 3],
    [{ type: 'shuffle' }, null],
  ])('obeys the mini window: %j leaves %s playing', async (control, playing) => {
    const { store } = setUp()
    await store.fetch()
    runMusicControl(control)
    expect(store.playingId).toBe(playing)
  })

  it('takes only the repeat modes it knows from the mini window', () => {
    const { store } = setUp()
    runMusicControl({ type: 'repeat', value: 'all' })
    runMusicControl({ type: 'repeat', value: 'shuffle' })
    expect(store.repeat).toBe('all')
  })
})

describe('trackStore in the mini window', () => {
  it('shows what the main window reports, each value only with its type, and plays nothing', () => {
    vi.stubGlobal('Audio', FakeAudio)
    FakeAudio.made = []
    const shell = useFakeShell({ label: 'mini' })
    const store = useTrackStore()
    store.setAudioOwner(false)
    applyMusicStatus({ playingId: 2, repeat: 'all', paused: true })
    store.setProgress(12, 30)
    applyMusicStatus({ playingId: '3', repeat: 'shuffle', paused: 'yes' })
    expect([store.playingId, store.repeat, store.isPaused, store.currentTime]).toEqual([2, 'all', true, 12])
    applyMusicStatus({ playingId: null })
    expect([store.playingId, store.currentTime, store.audioDuration]).toEqual([null, 0, 0])
    expect(FakeAudio.made).toHaveLength(0)
    expect(shell.emitted).toEqual([])
    vi.unstubAllGlobals()
  })
})
