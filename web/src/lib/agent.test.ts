import { describe, expect, it } from 'vitest'
import type { Model } from '@/types/model'
import { applyProgress, downloadHeadline, downloadedOf, modelLabel, type DownloadState } from './agent'

const MODELS: Model[] = [
  { id: 1, name: 'Tiny Coach', size: '64 MB', filename: 'tiny-coach/tiny.gguf' },
  { id: 2, name: 'Pocket Coach', size: '1.2 GB', filename: 'pocket/pocket-q4.gguf' },
  { id: 3, name: 'Pocket Coach XL', size: '3 GB', filename: 'pocket-xl/pocket-xl.gguf' },
]

describe('downloaded models', () => {
  it('a folder counts for the model whose file name begins with it and "/"', () => {
    expect([...downloadedOf(MODELS, ['pocket', 'stray'])]).toEqual(['pocket/pocket-q4.gguf'])
  })
})

describe('download progress', () => {
  const idle = (): DownloadState => ({ running: true, model: null, percent: 0, downloadedMB: '0', totalMB: '0', step: null, totalSteps: null, fileType: '' })
  it('takes only the figures an event carries', () => {
    const d = idle()
    applyProgress(d, { percent: 12.5, downloadedMB: '1.00', totalMB: '8.00', step: 2, totalSteps: 2, fileType: 'model' })
    applyProgress(d, { downloadedMB: '2.00' })
    expect(d).toMatchObject({ percent: 12.5, downloadedMB: '1.00', totalMB: '8.00', step: 2, totalSteps: 2, fileType: 'model' })
    expect(downloadHeadline(d)).toBe('2/2 Downloading model')
    expect(downloadHeadline(idle())).toBe('Downloading Model, This may take a moment.')
  })
  it.each([
    [true, '✓ Tiny Coach - 64 MB'],
    [false, 'Tiny Coach - 64 MB'],
  ])('label of a model downloaded %s', (downloaded, label) => {
    expect(modelLabel(MODELS[0], downloaded)).toBe(label)
  })
})
