import { afterEach, describe, expect, it, vi } from 'vitest'
import { useFakeShell } from '@/test-support'
import { MINI_READY_LIMIT_MS, RESIZE_WAIT_MS, openMiniWindow, showMainWindow, toggleMaximize } from './windows'

const FEED_REQUEST = 'mini-feed-request'

const windowCalls = (shell: ReturnType<typeof useFakeShell>) =>
  shell.calls.filter((c) => /window\|(hide|show|close)|create_webview_window|primary_monitor/.test(c.cmd)).map((c) => `${c.cmd.split('|')[1]} ${c.args.label ?? ''}`.trim())

const created = (shell: ReturnType<typeof useFakeShell>, count = 1) =>
  vi.waitFor(() => expect(shell.callsOf('plugin:webview|create_webview_window')).toHaveLength(count))

afterEach(() => vi.useRealTimers())

describe('mini window', () => {
  it('makes the mini window hidden and swaps it for the main window once its Session tab asks for the feeds', async () => {
    const shell = useFakeShell()
    const opened = openMiniWindow('12 3')
    await created(shell)
    expect(shell.callsOf('plugin:webview|create_webview_window')[0].args).toMatchObject({
      url: '/mini/12%203', width: 336, height: 155, x: 40, y: 40, alwaysOnTop: true, resizable: false, decorations: false, title: 'Mini Player', visible: false,
    })
    await new Promise((r) => setTimeout(r, 20))
    expect(windowCalls(shell)).toEqual(['primary_monitor', 'create_webview_window mini'])
    shell.fire(FEED_REQUEST, {})
    await opened
    expect(windowCalls(shell)).toEqual(['primary_monitor', 'create_webview_window mini', 'show mini', 'hide main'])
  })

  it('shows a mini window that never asks, once its time is up', async () => {
    vi.useFakeTimers()
    const shell = useFakeShell()
    const opened = openMiniWindow(5)
    // Only the fake shell's replies to wait for, without moving the clock.
    for (let i = 0; i < 50 && !shell.callsOf('plugin:webview|create_webview_window').length; i++) await Promise.resolve()
    await vi.advanceTimersByTimeAsync(MINI_READY_LIMIT_MS - 1)
    expect(windowCalls(shell)).not.toContain('show mini')
    await vi.advanceTimersByTimeAsync(1)
    await opened
    expect(windowCalls(shell).slice(-2)).toEqual(['show mini', 'hide main'])
  })

  it('replaces an open mini window by a new one', async () => {
    const shell = useFakeShell({ windows: ['main', 'mini'] })
    const opened = openMiniWindow(5)
    await created(shell)
    shell.fire(FEED_REQUEST, {})
    await opened
    expect(windowCalls(shell)).toEqual(['close mini', 'primary_monitor', 'create_webview_window mini', 'show mini', 'hide main'])
  })

  it('answers a press while the window is still starting with the same request: one window, waited for once', async () => {
    const shell = useFakeShell()
    const first = openMiniWindow(5)
    await created(shell)
    const again = openMiniWindow(5)
    expect(again).toBe(first)
    shell.fire(FEED_REQUEST, {})
    await Promise.all([first, again])
    expect(windowCalls(shell)).toEqual(['primary_monitor', 'create_webview_window mini', 'show mini', 'hide main'])
    // Once it is up, a press makes a new one again.
    const next = openMiniWindow(5)
    expect(next).not.toBe(first)
    await created(shell, 2)
    shell.fire(FEED_REQUEST, {})
    await next
  })

  it.each([
    ['no monitor', { 'plugin:window|primary_monitor': () => null }],
    ['a refused window', { 'plugin:webview|create_webview_window': () => { throw 'no' } }],
  ])('keeps the main window with %s', async (_case, handlers) => {
    const shell = useFakeShell({ handlers })
    await openMiniWindow(5)
    expect(windowCalls(shell)).not.toContain('hide main')
  })

  it('brings the main window back and hides the mini one without closing it', async () => {
    const shell = useFakeShell({ windows: ['main', 'mini'] })
    await showMainWindow()
    expect(windowCalls(shell)).toEqual(['show main', 'hide mini'])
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
