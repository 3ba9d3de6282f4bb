import { describe, expect, it } from 'vitest'
import { zoomForScreenWidth } from './tray'

describe('zoomForScreenWidth', () => {
  it.each([
    [800, 'XGA', 1],
    [1024, 'XGA', 1],
    [1366, 'WXGA', 1.04],
    [1920, 'Full HD', 1.41],
    [3200, '3K', 2.11],
    [3500, 'UWQHD', 1.88],
    [5120, '4K UHD', 2.81],
  ])('%i px -> %s', (width, name, zoom) => expect(zoomForScreenWidth(width)).toMatchObject({ name, zoom }))
})
