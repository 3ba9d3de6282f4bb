// The program's windows: switching between the main and the mini window, and maximising the main
// window from its own title bar.
import { windows, type Unlisten } from '@/platform'
import { miniFeedRequest, windowResized } from '@/platform/events'
import { RESTORED_SIZE, zoomForScreenWidth } from '@/lib/titleBar'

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
 * A mini window that never asks (its page failed to start) is shown after this long all the same;
 * meanwhile the main window stays. A busy machine takes well over ten seconds to start the page.
 */
export const MINI_READY_LIMIT_MS = 30_000

// The mini window under way: a press while it starts is the same request, not a new window.
let opening: Promise<void> | null = null

/** Settles once the mini window has asked for the feeds, or after `MINI_READY_LIMIT_MS`. */
function miniAsking(): { asked: Promise<void>; cancel: () => void } {
  let stop: Unlisten = () => undefined
  let timer: ReturnType<typeof setTimeout> | undefined
  const cancel = () => {
    stop()
    clearTimeout(timer)
  }
  const asked = new Promise<void>((resolve) => {
    stop = miniFeedRequest.listen(() => resolve())
    timer = setTimeout(resolve, MINI_READY_LIMIT_MS)
  }).finally(cancel)
  return { asked, cancel }
}

/**
 * Replaces the mini window by one for this session. The new window is made hidden and comes on
 * screen, in place of the main window, once its Session tab stands: the web view takes seconds to
 * start its page, and a window shown at once would stand empty all that time. Until then a further
 * call answers the same request, so that pressing again neither closes the window that is starting
 * nor waits anew. When it cannot be made (no monitor, a refused creation) the user keeps the main
 * window instead of being left with none.
 */
export function openMiniWindow(sessionId: string | number): Promise<void> {
  opening ??= replaceMiniWindow(sessionId).finally(() => (opening = null))
  return opening
}

async function replaceMiniWindow(sessionId: string | number): Promise<void> {
  if ((await windows.all()).includes('mini')) await windows.close('mini')
  const monitor = await windows.primaryMonitor()
  if (!monitor) {
    console.error('[openMiniWindow] no primary monitor')
    return
  }
  const ready = miniAsking()
  try {
    await windows.create({
      label: 'mini', url: `/mini/${encodeURIComponent(String(sessionId))}`, title: 'Mini Player',
      width: MINI_WIDTH, height: MINI_HEIGHT, x: 40, y: 40, resizable: false, maximizable: false, decorations: false,
      visible: false, alwaysOnTop: true, transparent: true, shadow: true,
    })
  } catch (e) {
    ready.cancel()
    console.error('[openMiniWindow]', e)
    return
  }
  await ready.asked
  await windows.show('mini')
  await windows.hide('main')
}

/**
 * How long a maximise waits for the window to report its new size. A window that is already as
 * large as the screen may never report one; the zoom is then taken from its current size.
 */
export const RESIZE_WAIT_MS = 1500

/** The next size the window reports (physical pixels), or null when none comes in time. */
export function nextResize(timeoutMs = RESIZE_WAIT_MS): Promise<{ width: number; height: number } | null> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      stop()
      resolve(null)
    }, timeoutMs)
    const stop = windowResized.listen((size) => {
      clearTimeout(timer)
      stop()
      resolve(size)
    })
  })
}

export interface MaximizeState {
  isResizing: boolean
  isFullScreen: boolean
  platform: string
}

/**
 * Maximises the window, or restores it when it is maximised. `isResizing` is set for the whole
 * change (the root lays a blank cover over the window meanwhile) and cleared in every case.
 */
export async function toggleMaximize(label: string, state: MaximizeState): Promise<void> {
  state.isResizing = true
  try {
    if (await windows.isMaximized(label)) {
      if (state.platform === 'macos') {
        await windows.setSize(label, RESTORED_SIZE.width, RESTORED_SIZE.height)
      } else {
        await windows.unmaximize(label)
        state.isFullScreen = false
      }
      await windows.setZoom(label, 1)
    } else {
      const resized = nextResize()
      await windows.maximize(label)
      state.isFullScreen = true
      const size = (await resized) ?? (await windows.innerSize(label))
      await windows.setZoom(label, zoomForScreenWidth(size.width).zoom)
    }
  } finally {
    state.isResizing = false
  }
}
