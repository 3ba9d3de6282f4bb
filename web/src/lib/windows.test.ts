import { describe, expect, it } from 'vitest'
import { useFakeShell } from '@/test-support'
import { openMiniWindow, showMainWindow } from './windows'

const windowCalls = (shell: ReturnType<typeof useFakeShell>) =>
  shell.calls.filter((c) => /window\|(hide|show|close)|create_webview_window|primary_monitor/.test(c.cmd)).map((c) => `${c.cmd.split('|')[1]} ${c.args.label ?? ''}`.trim())

describe('mini window', () => {
  it('hides the main window only once the mini window stands, at its size and place', async () => {
    const shell = useFakeShell()
    await openMiniWindow('12 3')
    expect(windowCalls(shell)).toEqual(['primary_monitor', 'create_webview_window mini', 'hide main'])
    expect(shell.callsOf('plugin:webview|create_webview_window')[0].args).toMatchObject({
      url: '/mini/12%203', width: 336, height: 155, x: 40, y: 40, alwaysOnTop: true, resizable: false, decorations: false, title: 'Mini Player',
    })
  })

  it('replaces an open mini window by a new one', async () => {
    const shell = useFakeShell({ windows: ['main', 'mini'] })
    await openMiniWindow(5)
    expect(windowCalls(shell)).toEqual(['close mini', 'primary_monitor', 'create_webview_window mini', 'hide main'])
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
