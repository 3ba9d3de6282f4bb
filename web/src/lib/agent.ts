// The local coach's settings as figures: which models are on the device, a download's progress
// and the texts the settings tab shows for them.
import type { ModelDownloadProgress } from '@/platform/events'
import type { Model } from '@/types/model'

export interface DownloadState {
  running: boolean
  model: Model | null
  percent: number
  downloadedMB: string
  totalMB: string
  step: number | null
  totalSteps: number | null
  fileType: string
}

/** How long a finished download's box stays before the table comes back. */
export const DOWNLOAD_DONE_MS = 500

export const idleDownload = (): DownloadState => ({
  running: false,
  model: null,
  percent: 0,
  downloadedMB: '0',
  totalMB: '0',
  step: null,
  totalSteps: null,
  fileType: '',
})

/** The part of a model's file name before the first "/": the folder the core keeps it in. */
export const folderOf = (filename: string) => filename.split('/')[0]

/** The catalogue entries whose folder the core reports as complete. */
export function downloadedOf(models: Model[], folders: string[]): Set<string> {
  const set = new Set<string>()
  for (const folder of folders)
    for (const m of models) if (typeof m.filename === 'string' && m.filename.startsWith(`${folder}/`)) set.add(m.filename)
  return set
}

/** Takes what a progress event says into the download state; absent figures keep their value. */
export function applyProgress(state: DownloadState, p: Partial<ModelDownloadProgress>): void {
  if (typeof p.percent === 'number') state.percent = p.percent
  if (p.downloadedMB !== undefined && p.totalMB !== undefined) {
    state.downloadedMB = p.downloadedMB
    state.totalMB = p.totalMB
  }
  if (p.step !== undefined && p.totalSteps !== undefined) {
    state.step = p.step
    state.totalSteps = p.totalSteps
    state.fileType = p.fileType ?? ''
  }
}

/** "✓ " for a downloaded model, then its name, " - " and its size. */
export const modelLabel = (model: Model, downloaded: boolean) => `${downloaded ? '✓ ' : ''}${model.name} - ${model.size}`

export function downloadHeadline(d: DownloadState): string {
  if (d.step !== null && d.totalSteps !== null) return `${d.step}/${d.totalSteps} Downloading ${d.fileType}`
  return 'Downloading Model, This may take a moment.'
}
