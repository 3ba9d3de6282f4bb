// Window start-up steps that need no component: the start-up plug-ins and the application state.
import dayjs from 'dayjs'
import utc from 'dayjs/plugin/utc'
import timezone from 'dayjs/plugin/timezone'
import { loadStore, platformName, windowLabel, windows } from '@/platform'
import { checkCertificate } from '@/platform/commands'
import { realtimeClient } from './realtime'
import { useAppStates } from '@/stores/appStates'
import { useAppPermission } from '@/stores/appPermission'
import { useQuickStartStore, type QuickStart } from '@/stores/quickStartStore'

/**
 * Reads the certificate and camera flags. A refused certificate check counts as
 * "not installed" (the permission page offers the installation), instead of
 * failing the whole window.
 */
export async function initPermissionState(): Promise<void> {
  const permission = useAppPermission()
  try {
    permission.isCertificateInstalled = (await checkCertificate()) === 'OK'
  } catch (e) {
    console.error('[initPermissionState] check_certificate:', e)
    permission.isCertificateInstalled = false
  }
  const store = await loadStore({ autoSave: false })
  if ((await store.get('is_camera_allowed')) === true) permission.isCameraAllowed = 1
}

export async function runStartupPlugins(): Promise<void> {
  realtimeClient()
  await initPermissionState()
  dayjs.extend(utc)
  dayjs.extend(timezone)
}

export async function initAppState(): Promise<void> {
  const states = useAppStates()
  const label = windowLabel()
  states.isFullScreen = await windows.isMaximized(label).catch(() => false)
  states.isMainWindow = label === 'main'
  states.platform = platformName()
  const store = await loadStore({ autoSave: false })
  const preset = await store.get<string>('blocker_presets')
  states.savedBlockerPreset = preset ? preset : 'presets'
  useQuickStartStore().load(await store.get<QuickStart>('quick_start'))
}
