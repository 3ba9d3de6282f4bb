// The program's tray icon, created by the first window that starts.
import { app, platformName, tray, type TrayMenuItem } from '@/platform'
import { trayMenuClick } from '@/platform/events'

export const TRAY_ID = 'main-tray'

export const trayMenu: TrayMenuItem[] = [
  { id: 'show_app', text: 'Show App' },
  { id: 'separator-0', separator: true },
  { id: 'about', text: 'About' },
  { id: 'check_updates', text: 'Check for Updates' },
  { id: 'clear_cache', text: 'Clear Cache' },
  { id: 'separator-1', separator: true },
  { id: 'logout', text: 'Log out' },
  { id: 'exit', text: 'Exit' },
]

/** Creates the icon once; its "Log out" item runs `logout`. */
export async function initSystemTray(logout: () => Promise<void>): Promise<string | null> {
  try {
    if (await tray.exists(TRAY_ID)) return TRAY_ID
    const os = platformName()
    console.log('Initializing system tray for ' + os)
    await tray.create(TRAY_ID, 'Velmora', trayMenu)
    trayMenuClick.listen(async ({ id }) => {
      if (id === 'logout') await logout()
      if (id === 'exit') await app.exit(0).catch((e) => console.error('Exit failed:', e))
    })
    console.log('System tray initialized successfully on ' + os)
    return TRAY_ID
  } catch (e) {
    console.error('Failed to initialize system tray:', e)
    return null
  }
}

export interface ScreenClass {
  name: string
  width: number
  zoom: number
}

export const screenClasses: ScreenClass[] = [
  { name: 'XGA', width: 1024, zoom: 1 },
  { name: 'WXGA', width: 1280, zoom: 1.04 },
  { name: 'WXGA+', width: 1440, zoom: 1.17 },
  { name: 'HD+', width: 1600, zoom: 1.17 },
  { name: 'WSXGA+', width: 1680, zoom: 1.37 },
  { name: 'Full HD', width: 1920, zoom: 1.41 },
  { name: 'QHD', width: 2560, zoom: 1.88 },
  { name: '3K', width: 3072, zoom: 2.11 },
  { name: 'UWQHD', width: 3440, zoom: 1.88 },
  { name: '4K UHD', width: 3840, zoom: 2.81 },
]

export function zoomForScreenWidth(width: number): ScreenClass {
  for (let i = screenClasses.length - 1; i >= 0; i--) if (screenClasses[i].width <= width) return screenClasses[i]
  return screenClasses[0]
}
