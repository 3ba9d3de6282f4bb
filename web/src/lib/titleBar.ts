// The main window's own title bar: maximising with the page zoom, dragging, and the FAQ.
import { windows } from '@/platform'
import { windowResized } from '@/platform/events'
import { zoomForScreenWidth } from './tray'

export const TITLE_BAR_HEIGHT_PX = 35
/** The size a maximised window goes back to on macOS, in logical pixels. */
export const RESTORED_SIZE = { width: 1024, height: 768 } as const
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

/** Only a press of the main button starts a move, and not the second press of a double click. */
export const startsDrag = (e: Pick<MouseEvent, 'button' | 'detail'>) => e.button === 0 && e.detail < 2

export interface FaqEntry {
  question: string
  answer: string
}

export const FAQ: FaqEntry[] = [
  {
    question: 'What is Velmora?',
    answer:
      'Velmora is a focus and productivity app that helps you run structured deep work sessions, track your presence, and collaborate with your team.',
  },
  {
    question: 'How do I start a session?',
    answer:
      'From the main screen, click "Start / Join Session" to go to the lobby, or use "Quick Start" if you have a preset configured. You can also create a custom session via "Create Session".',
  },
  {
    question: 'What is the difference between Drop-in and Standard sessions?',
    answer:
      'Drop-in sessions are flexible — you join and the timer starts from when you joined. Standard sessions have a fixed start and end time shared by all participants.',
  },
  {
    question: 'What is the Presence Score?',
    answer:
      "The Presence Score measures how actively focused you were during a session. It's calculated from camera presence detection and ranges from 0–100%.",
  },
  {
    question: 'How does the Website Blocker work?',
    answer:
      'The Website Blocker uses a local PAC proxy to restrict access to distracting sites during your session. You can configure preset categories or custom URLs in Settings > Web Blocker.',
  },
  {
    question: 'How do I contact support?',
    answer:
      'Click the Support (headset) icon in the top menu bar, or go to Settings > Support and submit a ticket. Our team will get back to you as soon as possible.',
  },
  {
    question: 'The app feels stuck or unresponsive — what should I do?',
    answer:
      'Right-click anywhere on the app window and select Reload to refresh the interface. If the issue persists, try closing and reopening the app.',
  },
  {
    question: 'My session timer is not counting down — what should I do?',
    answer:
      'Try right-clicking the app window and selecting Reload. The timer will restart and sync with your session automatically once the page reloads.',
  },
  {
    question: 'Why is my camera not being detected?',
    answer:
      'Make sure you have granted camera permissions to Velmora. Go to Settings > Permissions and check that the camera is allowed. Also ensure no other app is exclusively using the camera.',
  },
  {
    question: 'Why did I get a "Failed to start session" error when my clock is off?',
    answer:
      'Velmora requires your system clock to be accurate. If your machine time is more than 1 minute behind the server, the session schedule will appear to be in the past and the server will reject it. Fix this by syncing your system clock: on Windows, go to Settings > Time & Language > Date & Time and click "Sync now". On macOS, go to System Settings > General > Date & Time and enable "Set time and date automatically".',
  },
  {
    question:
      'My session failed to start and I saw a message about my system clock being ahead or behind — what does this mean?',
    answer:
      "This means your computer's local time does not match the server time. Velmora detected a clock drift of more than 30 seconds. A drift greater than 1 minute will cause session creation to fail. To fix it, sync your system clock automatically through your OS date and time settings.",
  },
]

/** The entries whose question or answer holds the trimmed, lower-cased search text; all for an empty one. */
export function searchFaq(text: string, entries: FaqEntry[] = FAQ): FaqEntry[] {
  const needle = text.trim().toLowerCase()
  if (!needle) return entries
  return entries.filter((e) => e.question.toLowerCase().includes(needle) || e.answer.toLowerCase().includes(needle))
}
