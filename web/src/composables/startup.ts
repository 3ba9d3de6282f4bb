// Window start-up steps that need no component: the start-up plug-ins and the application state.
import dayjs from 'dayjs'
import utc from 'dayjs/plugin/utc'
import timezone from 'dayjs/plugin/timezone'
import { platformName, windowLabel, windows } from '@/platform'
import { openStore } from '@/services/storage'
import { checkCertificate } from '@/platform/commands'
import { useAppStates } from '@/stores/appStates'
import { useAppPermission } from '@/stores/appPermission'
import { useQuickStartStore } from '@/stores/quickStartStore'

/**
 * Reads the certificate and camera flags. A refused certificate check counts as
 * "not installed" (the permission page offers the installation), instead of
 * failing the whole window.
 */
export async function initPermissionState(): Promise<void> {
  const permission = useAppPermission()
  const certificate = checkCertificate().then(
    (answer) => answer === 'OK',
    (e) => {
      console.error('[initPermissionState] check_certificate:', e)
      return false
    },
  )
  // Both only read: they go out together.
  const [installed, cameraAllowed] = await Promise.all([
    certificate,
    openStore().then((store) => store.get('is_camera_allowed')),
  ])
  permission.isCertificateInstalled = installed
  if (cameraAllowed === true) permission.isCameraAllowed = 1
}

/**
 * How much of the start-up a window runs. The mini window runs what its page needs and no more:
 * its page fetches its session and tasks itself and the main window feeds it the rest, while the
 * permission checks, the tray, the storage defaults, the profile, the channels and the update
 * checks are the main window's, and each would only hold the mini window's page back.
 */
export type WindowStartup = 'whole' | 'page'

export const windowStartup = (label = windowLabel()): WindowStartup => (label === 'mini' ? 'page' : 'whole')

export async function runStartupPlugins(): Promise<void> {
  if (windowStartup() === 'whole') await initPermissionState()
  dayjs.extend(utc)
  dayjs.extend(timezone)
}

export async function initAppState(): Promise<void> {
  const states = useAppStates()
  const label = windowLabel()
  const [maximized, [preset, quickStart]] = await Promise.all([
    windows.isMaximized(label).catch(() => false),
    openStore().then((store) =>
      Promise.all([store.get('blocker_presets'), store.get('quick_start')]),
    ),
  ])
  states.isFullScreen = maximized
  states.isMainWindow = label === 'main'
  states.platform = platformName()
  states.savedBlockerPreset = preset ? preset : 'presets'
  useQuickStartStore().load(quickStart)
}
