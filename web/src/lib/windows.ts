// Switching between the main and the mini window.
import { windows } from '@/platform'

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

export async function openMiniWindow(sessionId: string | number): Promise<void> {
  await windows.hide('main')
  if ((await windows.all()).includes('mini')) await windows.close('mini')
  const monitor = await windows.primaryMonitor()
  if (!monitor) return
  try {
    await windows.create({
      label: 'mini', url: `/mini/${encodeURIComponent(String(sessionId))}`, title: 'Mini Player',
      width: 336, height: 155, x: 40, y: 40, resizable: false, maximizable: false, decorations: false,
      visible: true, alwaysOnTop: true, transparent: true, shadow: true,
    })
  } catch (e) {
    console.error('[openMiniWindow]', e)
  }
}
