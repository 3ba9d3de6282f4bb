// Switching between the main and the mini window.
import { windows } from '@/platform'

export const MINI_WIDTH = 336
export const MINI_HEIGHT = 155

export async function showMainWindow(): Promise<void> {
  const open = await windows.all()
  if (open.includes('main')) {
    await windows.show('main')
  } else {
    await windows.create({
      label: 'main', url: '/', title: 'Velmora by Tarnwick', width: 1024, height: 768, center: true,
      resizable: false, maximizable: true, decorations: false, visible: true, alwaysOnTop: false,
      transparent: true, shadow: true,
    })
  }
  if (open.includes('mini')) await windows.hide('mini')
}

/**
 * Replaces the mini window by one for this session. The main window is hidden only once the mini
 * window stands: when it cannot be made (no monitor, a refused creation) the user keeps the main
 * window instead of being left with none.
 */
export async function openMiniWindow(sessionId: string | number): Promise<void> {
  if ((await windows.all()).includes('mini')) await windows.close('mini')
  const monitor = await windows.primaryMonitor()
  if (!monitor) {
    console.error('[openMiniWindow] no primary monitor')
    return
  }
  try {
    await windows.create({
      label: 'mini', url: `/mini/${encodeURIComponent(String(sessionId))}`, title: 'Mini Player',
      width: MINI_WIDTH, height: MINI_HEIGHT, x: 40, y: 40, resizable: false, maximizable: false, decorations: false,
      visible: true, alwaysOnTop: true, transparent: true, shadow: true,
    })
  } catch (e) {
    console.error('[openMiniWindow]', e)
    return
  }
  await windows.hide('main')
}
