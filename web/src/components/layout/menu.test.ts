import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { useFakeShell } from '@/test-support'
import TitleBar from './menu.vue'

describe('title bar', () => {
  afterEach(() => (document.body.innerHTML = ''))

  // Checked straight after the mount, before any later render: the window's first frame shows
  // its own system's buttons.
  it.each<[string, string[], string[]]>([
    ['linux', ['#win-minimize', '#win-maximize', '#win-close'], ['.mac-buttons']],
    ['windows', ['#win-minimize', '#win-maximize', '#win-close'], ['.mac-buttons']],
    ['macos', ['.mac.close', '.mac.minimize', '.mac.maximize'], ['.win-buttons']],
  ])('on %s, has that system\'s window buttons from its first render', (platform, present, absent) => {
    useFakeShell({ platform })
    const w = mount(TitleBar, { attachTo: document.body })
    for (const selector of present) expect(w.find(selector).exists(), selector).toBe(true)
    for (const selector of absent) expect(w.find(selector).exists(), selector).toBe(false)
    w.unmount()
  })
})
