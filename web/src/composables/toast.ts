// Toasts for every window. The notification library is one of the larger packages and no first
// page shows a toast, so its code is fetched once the first page is on screen. The toaster only
// shows toasts made after it has mounted: one asked for before then waits for it.
import { markRaw, shallowRef, type Component } from 'vue'
import type { ExternalToast, toast as sonnerToast } from 'vue-sonner'

type Library = typeof import('./toaster')
type Kind = 'success' | 'error' | 'info' | 'warning'
type Message = Parameters<(typeof sonnerToast)[Kind]>[0]

let library: Promise<Library> | null = null
let mounted!: () => void
const toasterUp = new Promise<void>((resolve) => (mounted = resolve))

/** The toaster once its code is there; the root template mounts it from then on. */
export const toaster = shallowRef<Component | null>(null)

/** Fetches the toaster's code; a failed fetch is tried again on the next call. */
export function loadToaster(): Promise<Library> {
  library ??= import('./toaster').then(
    (m) => {
      toaster.value = markRaw(m.Toaster)
      return m
    },
    (e) => {
      library = null
      throw e
    },
  )
  return library
}

/** The root template calls this once the toaster has mounted. */
export function toasterMounted(): void {
  mounted()
}

const show =
  (kind: Kind) =>
  (message: Message, data?: ExternalToast): void =>
    void Promise.all([loadToaster(), toasterUp])
      .then(([m]) => m.toast[kind](message, data))
      .catch((e) => console.error('[toast]', e))

export const toast = { success: show('success'), error: show('error'), info: show('info'), warning: show('warning') }
