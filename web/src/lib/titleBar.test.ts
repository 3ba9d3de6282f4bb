import { describe, expect, it } from 'vitest'
import { FAQ, searchFaq, startsDrag, zoomForScreenWidth } from './titleBar'

describe('FAQ search', () => {
  it('finds the two clock entries', () => {
    expect(searchFaq(' Clock ').map((e) => FAQ.indexOf(e))).toEqual([FAQ.length - 2, FAQ.length - 1])
  })
  it('finds the Website Blocker entry through its answer', () => {
    expect(searchFaq('PAC').map((e) => e.question)).toEqual(['How does the Website Blocker work?'])
  })
  it.each([[''], ['   ']])('an empty search (%j) shows every entry', (text) => {
    expect(searchFaq(text)).toHaveLength(11)
  })
  it('a search nothing holds finds nothing', () => {
    expect(searchFaq('zebra')).toEqual([])
  })
})

it.each([
  [{ button: 0, detail: 1 }, true],
  [{ button: 0, detail: 2 }, false],
  [{ button: 2, detail: 1 }, false],
])('a press %j starts a move: %s', (press, moves) => {
  expect(startsDrag(press)).toBe(moves)
})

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
