import { describe, expect, it, vi } from 'vitest'
import { initPermissionState, runStartupPlugins } from './startup'
import { useFakeShell } from '@/test-support'
import { useAppPermission } from '@/stores/appPermission'

describe('initPermissionState', () => {
  it.each<[string, () => unknown, unknown, boolean, number]>([
    ['OK and camera stored', () => 'OK', true, true, 1],
    ['NOT_OK', () => 'NOT_OK', false, false, 0],
    ['a refused check counts as not installed', () => { throw 'NOT_OK' }, 'true', false, 0],
  ])('%s', async (_n, check, camera, installed, cameraState) => {
    useFakeShell({ handlers: { check_certificate: check }, store: { is_camera_allowed: camera } })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await initPermissionState()
    const p = useAppPermission()
    expect(p.isCertificateInstalled).toBe(installed)
    expect(p.isCameraAllowed).toBe(cameraState)
  })
})

describe('runStartupPlugins', () => {
  // The mini window's page never leads to the permission page, and the check holds up the shell.
  it.each([
    ['main', 1],
    ['mini', 0],
  ])('in the window %s checks the certificate %i time(s)', async (label, checks) => {
    const shell = useFakeShell({ label, handlers: { check_certificate: () => 'OK' } })
    await runStartupPlugins()
    expect(shell.callsOf('check_certificate')).toHaveLength(checks)
  })
})
