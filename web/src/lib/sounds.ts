// Files installed beside the program (the spoken clips in `sounds`, the music in `audio`), as
// addresses the pages can load.
import { assetUrl, paths } from '@/platform'

let resourceFolder: Promise<string> | undefined

/** The program's folder, asked of the shell once per window. */
function programFolder(): Promise<string> {
  resourceFolder ??= paths.resolveDirectory('Resource').catch((e) => {
    resourceFolder = undefined
    throw e
  })
  return resourceFolder
}

/** The address of a file below the program's folder, e.g. programFileUrl('sounds', 'x.wav'). */
export async function programFileUrl(...parts: string[]): Promise<string> {
  return assetUrl(await paths.join(await programFolder(), ...parts))
}

/** Starts one of the spoken clips; a clip that cannot be played stays silent. */
export async function playSound(name: string): Promise<HTMLAudioElement | null> {
  try {
    const audio = new Audio(await programFileUrl('sounds', name))
    audio.play().catch(() => undefined)
    return audio
  } catch {
    return null
  }
}
