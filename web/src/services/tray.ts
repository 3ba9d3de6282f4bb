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
