import { describe, expect, it } from 'vitest'
import { carouselIndex, chipsOf, dropdownOpensUp, initialsOf, isValidUrl, placeTooltip, swipeStep } from './ui'

describe('component decisions', () => {
  it.each([
    ['facebook', false],
    ['facebook.com', true],
    ['  HTTPS://www.example.org/x ', true],
    ['http://localhost', false],
    ['not a url.com', false],
  ])('isValidUrl(%j) = %s', (text, ok) => expect(isValidUrl(text)).toBe(ok))

  it('shows five chips and the rest behind +N', () => {
    const { shown, rest } = chipsOf(['a', 'b', 'c', 'd', 'e', 'f', 'g'])
    expect(shown).toHaveLength(5)
    expect(rest).toEqual(['f', 'g'])
  })

  it.each([
    [3, 3, true, 0],
    [-1, 3, true, 2],
    [3, 3, false, 2],
    [-1, 3, false, 0],
    [5, 0, true, 0],
  ])('carouselIndex(%i, %i, loop %s) = %i', (i, n, loop, want) => expect(carouselIndex(i, n, loop)).toBe(want))

  it.each([
    [30, 0],
    [-40, 0],
    [-50, 1],
    [50, -1],
  ])('a drag of %i px steps %i', (dx, step) => expect(swipeStep(dx)).toBe(step))

  it.each([
    [500, 700, false],
    [501, 700, true],
  ])('dropdown at bottom %i in %i px opens up: %s', (bottom, h, up) => expect(dropdownOpensUp(bottom, h)).toBe(up))

  it('flips a tooltip that would leave the window and keeps 8 px from the edges', () => {
    const view = { width: 400, height: 300 }
    const top = placeTooltip({ left: 0, top: 5, width: 20, height: 20 }, { width: 100, height: 30 }, 'top', view)
    expect(top.side).toBe('bottom')
    expect(top.left).toBe(8)
    const right = placeTooltip({ left: 380, top: 100, width: 10, height: 10 }, { width: 50, height: 20 }, 'right', view)
    expect(right.side).toBe('left')
  })

  it.each([
    ['Dana Demo', 'DD'],
    ['ari  van  able', 'AA'],
    ['Bo', 'B'],
  ])('initialsOf(%j) = %s', (name, want) => expect(initialsOf(name)).toBe(want))
})
