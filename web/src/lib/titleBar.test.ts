import { afterEach, describe, expect, it, vi } from 'vitest'
import { useFakeShell } from '@/test-support'
import { FAQ, RESIZE_WAIT_MS, searchFaq, startsDrag, toggleMaximize } from './titleBar'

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

describe('maximise toggle', () => {
  afterEach(() => vi.useRealTimers())

  const state = (platform = 'linux') => ({ isResizing: false, isFullScreen: true, platform })
  const zooms = (shell: ReturnType<typeof useFakeShell>) => shell.callsOf('plugin:webview|set_webview_zoom').map((c) => c.args.value)

  it('a maximised window is restored, with zoom 1', async () => {
    const shell = useFakeShell({ handlers: { 'plugin:window|is_maximized': () => true } })
    const s = state()
    await toggleMaximize('main', s)
    expect(shell.callsOf('plugin:window|unmaximize')).toHaveLength(1)
    expect(zooms(shell)).toEqual([1])
    expect(s).toMatchObject({ isFullScreen: false, isResizing: false })
  })

  it('on macOS a maximised window goes back to 1024 by 768', async () => {
    const shell = useFakeShell({ handlers: { 'plugin:window|is_maximized': () => true } })
    await toggleMaximize('main', state('macos'))
    expect(shell.callsOf('plugin:window|set_size').map((c) => c.args)).toEqual([{ label: 'main', width: 1024, height: 768 }])
    expect(shell.callsOf('plugin:window|unmaximize')).toHaveLength(0)
    expect(zooms(shell)).toEqual([1])
  })

  it('maximising takes the zoom of the width the window reports next', async () => {
    const shell = useFakeShell({
      handlers: { 'plugin:window|maximize': () => (setTimeout(() => shell.fire('window://resized', { width: 1920, height: 1045 })), null) },
    })
    const s = { ...state(), isFullScreen: false }
    const seen: boolean[] = []
    const running = toggleMaximize('main', s)
    seen.push(s.isResizing)
    await running
    expect(seen).toEqual([true])
    expect(zooms(shell)).toEqual([1.41])
    expect(s).toMatchObject({ isFullScreen: true, isResizing: false })
  })

  it('a window that reports no new size takes the zoom of its current width', async () => {
    vi.useFakeTimers()
    const shell = useFakeShell({ handlers: { 'plugin:window|inner_size': () => ({ width: 1280, height: 1000 }) } })
    const running = toggleMaximize('main', state())
    await vi.advanceTimersByTimeAsync(RESIZE_WAIT_MS)
    await running
    expect(zooms(shell)).toEqual([1.04])
  })

  it('a refused window operation still ends the resizing', async () => {
    useFakeShell({ handlers: { 'plugin:window|is_maximized': () => true, 'plugin:window|unmaximize': () => { throw 'gone' } } })
    const s = state()
    await expect(toggleMaximize('main', s)).rejects.toBe('gone')
    expect(s.isResizing).toBe(false)
  })
})

it.each([
  [{ button: 0, detail: 1 }, true],
  [{ button: 0, detail: 2 }, false],
  [{ button: 2, detail: 1 }, false],
])('a press %j starts a move: %s', (press, moves) => {
  expect(startsDrag(press)).toBe(moves)
})
