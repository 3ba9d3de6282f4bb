// The main window's own title bar: its height, the zoom a maximised page takes by the width of
// the screen, which presses start a move, and the FAQ. Maximising is services/windows.ts.

export const TITLE_BAR_HEIGHT_PX = 35
/** The size a maximised window goes back to on macOS, in logical pixels. */
export const RESTORED_SIZE = { width: 1024, height: 768 } as const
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
