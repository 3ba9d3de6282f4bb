import { describe, expect, it } from 'vitest'
import { uploadPercent, uploadedUrl } from './upload'

describe('avatar upload', () => {
  it.each([
    [{ lengthComputable: true, loaded: 1, total: 3 }, 33],
    [{ lengthComputable: true, loaded: 2, total: 3 }, 67],
    [{ lengthComputable: true, loaded: 3, total: 3 }, 100],
    [{ lengthComputable: false, loaded: 50, total: 0 }, null],
  ])('progress %j reads %s %', (e, percent) => {
    expect(uploadPercent(e)).toBe(percent)
  })

  it.each([
    [{ url: 'https://cdn.test/a.png' }, 'https://cdn.test/a.png'],
    [{ data: { url: 'https://cdn.test/b.png' } }, 'https://cdn.test/b.png'],
    [{ data: { avatar: 'https://cdn.test/c.png' } }, undefined],
    [{}, undefined],
    [null, undefined],
  ])('the picture of reply %j is %s', (reply, url) => {
    expect(uploadedUrl(reply)).toBe(url)
  })
})
