// The program's own sound files ("sounds" beside the executable), played through the asset scheme.
import { mediaUrl, paths } from '@/platform'

let soundsFolder: Promise<string> | undefined
// The clips are small and played again and again: each is read once per window.
const clips = new Map<string, Promise<string>>()

/** The address of one file of the sounds folder. */
export async function soundUrl(file: string): Promise<string> {
  soundsFolder ??= paths.resolveDirectory('resource').then((dir) => `${dir.replace(/\/$/, '')}/sounds`)
  soundsFolder.catch(() => (soundsFolder = undefined))
  const folder = await soundsFolder
  let clip = clips.get(file)
  if (!clip) clips.set(file, (clip = mediaUrl(`${folder}/${file}`)))
  return clip
}

/** A prepared sound; a file that cannot be found or played stays silent. */
export async function loadSound(file: string): Promise<HTMLAudioElement> {
  const audio = new Audio()
  audio.preload = 'auto'
  try {
    audio.src = await soundUrl(file)
  } catch (e) {
    console.error(`[sounds] ${file}:`, e)
  }
  return audio
}

/** Starts a sound; a refusal (no file, no audio device, autoplay blocked) is only logged. */
export function playSound(audio: HTMLAudioElement | undefined): void {
  if (!audio) return
  try {
    audio.currentTime = 0
  } catch {
    // not loaded yet: it starts from the beginning anyway
  }
  audio.play()?.catch?.((e: unknown) => console.error('[sounds] play:', e))
}

/**
 * Plays a sound and resolves when it has ended, when it cannot be played, or after `maxMs` at
 * the latest, so that nothing waits forever on a missing file or a silent machine.
 */
export function playToEnd(audio: HTMLAudioElement, maxMs: number): Promise<void> {
  return new Promise((resolve) => {
    let done = false
    const finish = () => {
      if (done) return
      done = true
      clearTimeout(timer)
      audio.removeEventListener('ended', finish)
      audio.removeEventListener('error', finish)
      resolve()
    }
    const timer = setTimeout(finish, maxMs)
    audio.addEventListener('ended', finish)
    audio.addEventListener('error', finish)
    if (audio.error) return finish()
    try {
      audio.currentTime = 0
    } catch {
      // not loaded yet
    }
    const started = audio.play()
    if (started && typeof started.catch === 'function') started.catch(finish)
  })
}

export function stopSound(audio: HTMLAudioElement | undefined): void {
  if (!audio) return
  audio.pause()
}
