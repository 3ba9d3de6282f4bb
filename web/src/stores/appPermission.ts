import { defineStore } from 'pinia'
import { ref } from 'vue'
import { checkCertificate, installCertificate, resetCameraPermission } from '@/platform/commands'
import { openStore } from '@/services/storage'

/** 0 not yet known, 1 granted, 2 denied by the user, 3 no usable camera. */
export type CameraState = 0 | 1 | 2 | 3

/** The camera state that a failed camera opening means, by the error's name. */
export function cameraStateForError(name: string | undefined): CameraState {
  switch (name) {
    case 'NotAllowedError':
    case 'SecurityError':
      return 2
    case 'NotFoundError':
    case 'NotReadableError':
    case 'OverconstrainedError':
      return 3
    default:
      return 0
  }
}

export const useAppPermission = defineStore('appPermission', () => {
  const isCameraAllowed = ref<CameraState>(0)
  const isCertificateInstalled = ref(false)

  /** Answers whether the camera may be used; every decision is stored as `is_camera_allowed`. Never rejects. */
  async function checkCameraAccess(): Promise<boolean> {
    let store
    try {
      store = await openStore()
      if ((await store.get('is_camera_allowed')) === true) return true
    } catch {
      store = undefined
    }
    const remember = async (state: CameraState, allowed: boolean) => {
      isCameraAllowed.value = state
      try {
        await store?.set('is_camera_allowed', allowed)
        await store?.save()
      } catch {
        // the answer stands even when it cannot be stored
      }
      return allowed
    }
    try {
      const status = await navigator.permissions.query({ name: 'camera' as PermissionName })
      if (status.state === 'granted') {
        console.log('camera permission (Permissions API): granted')
        return remember(1, true)
      }
      if (status.state === 'denied') {
        console.log('camera permission (Permissions API): denied')
        return remember(2, false)
      }
      console.log('camera permission (Permissions API): ' + status.state)
    } catch {
      // no permission query here: go on and open the camera
    }
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ video: true })
      stream.getTracks().forEach((t) => t.stop())
      return remember(1, true)
    } catch (e) {
      const name = (e as { name?: string })?.name
      console.log('getUserMedia failed: ' + (name ?? e))
      return remember(cameraStateForError(name), false)
    }
  }

  /**
   * Asks the browser view for the camera once more after the user refused it, and lets go of it
   * at once. The browser view asks the user again only for a request made while the user's click
   * is handled, so call this before anything is awaited. Answers whether the camera was given.
   */
  function askCameraAgain(): Promise<boolean> {
    try {
      return navigator.mediaDevices.getUserMedia({ video: true }).then(
        (stream) => {
          stream.getTracks().forEach((t) => t.stop())
          return true
        },
        () => false,
      )
    } catch {
      return Promise.resolve(false)
    }
  }

  /** Makes the shell forget the camera decision it remembers for `origin`, so that it asks again. */
  const resetCamera = (origin: string) => resetCameraPermission(origin)

  return { isCameraAllowed, isCertificateInstalled, checkCameraAccess, askCameraAgain, resetCamera, checkCertificate, installCertificate }
})
