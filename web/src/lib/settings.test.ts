import { describe, expect, it } from 'vitest'
import { avatarFileError, groupWebsites, settingsTabs, shieldOf, storedQuickStart, supportTabPosition } from './settings'

describe('settings tabs', () => {
  it.each([
    [false, ['General', 'Appearance', 'About']],
    [true, ['General', 'Account', 'Integration', 'Appearance', 'Web Blocker', 'AI Agent', 'Support', 'About']],
  ])('signed in %s: %j', (signedIn, labels) => {
    expect(settingsTabs(signedIn).map((t) => t.label)).toEqual(labels)
  })

  it.each([
    [true, 6],
    [false, 0],
  ])('the support tab of a user signed in %s is at %i', (signedIn, at) => {
    expect(supportTabPosition(signedIn)).toBe(at)
  })
})

describe('avatar checks', () => {
  const MB10 = 10 * 1024 * 1024
  it.each([
    ['a PNG of exactly 10 MB', 'image/png', 10485760, null],
    ['a PNG one byte larger', 'image/png', MB10 + 1, 'File is too large. Maximum size is 10MB.'],
    ['a JPEG', 'image/jpeg', 1000, null],
    ['a GIF', 'image/gif', 1000, null],
    ['a WebP', 'image/webp', 1000, null],
    ['an SVG', 'image/svg+xml', 1000, 'Invalid file type. Please upload a JPEG, PNG, GIF, or WebP image.'],
    ['a PDF that is also too large', 'application/pdf', MB10 * 2, 'Invalid file type. Please upload a JPEG, PNG, GIF, or WebP image.'],
  ])('%s', (_n, type, size, error) => {
    expect(avatarFileError({ type, size })).toBe(error)
  })
})

describe('web blocker list', () => {
  it('groups by category with display names, each group sorted by name', () => {
    const groups = groupWebsites([
      { name: 'Reddit', url: 'reddit.com', category: 'social-media' },
      { name: 'Binance', url: 'binance.com', category: 'crypto' },
      { name: 'Facebook', url: 'facebook.com', category: 'social-media' },
      { name: 'Stock tips', url: 'tips.example', category: 'finance' },
    ])
    expect(groups.map((g) => [g.name, g.sites.map((s) => s.name)])).toEqual([
      ['Social Media', ['Facebook', 'Reddit']],
      ['Cryptocurrency', ['Binance']],
      ['finance', ['Stock tips']],
    ])
  })

  it.each([[null], [undefined], [[]]])('no sites (%j) give no groups', (list) => {
    expect(groupWebsites(list)).toEqual([])
  })
})

describe('blocker status shield', () => {
  it.each([
    [{ loaded: false, pac: true, mitm: true, proxy: true }, 'off'],
    [{ loaded: true, pac: false, mitm: false, proxy: false }, 'off'],
    [{ loaded: true, pac: true, mitm: true, proxy: true }, 'on'],
    [{ loaded: true, pac: true, mitm: false, proxy: true }, 'partial'],
    [{ loaded: true, pac: false, mitm: true, proxy: false }, 'partial'],
  ])('%j shows %s', (status, shield) => {
    expect(shieldOf(status)).toBe(shield)
  })
})

it('stores the quick-start settings with is_public as 1 or 0', () => {
  const form = { name: 'Q', type: 'drop-in' as const, is_public: false, duration: 40, collaborator: ['a@x.test'], website_blocker_enabled: true, snooze_enabled: false }
  expect(storedQuickStart(true, form)).toEqual({ enable: true, ...form, is_public: 0 })
  expect(storedQuickStart(false, { ...form, is_public: true }).is_public).toBe(1)
})
