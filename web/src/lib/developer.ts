// The developer page's categories and tools.
export type ItemType = 'toggle' | 'action'
export interface DevItem {
  key: string
  label: string
  type: ItemType
  description: string
}
export interface DevCategory {
  id: string
  title: string
  description: string
  items: DevItem[]
}

export const TEST_DOMAINS = ['facebook.com', 'www.facebook.com', 'youtube.com', 'www.youtube.com']

export const categories: DevCategory[] = [
  {
    id: 'growthloop', title: 'Growth Loop', description: 'Test growth loop features including invite reminders and referral system.',
    items: [
      { key: 'testInviteModal', label: 'Test Invite Modal', type: 'action', description: 'Manually trigger the invite friend modal to test UI and reminder scheduling.' },
      { key: 'testInviteReminder', label: 'Test Invite Reminder Event', type: 'action', description: 'Simulate the scheduled reminder event to test the modal auto-display.' },
    ],
  },
  {
    id: 'notifications', title: 'Notifications', description: 'Test notification system and daily reminders.',
    items: [{ key: 'testDailyReminder', label: 'Test Daily Reminder', type: 'action', description: 'Trigger a test daily reminder notification with personalized greeting.' }],
  },
  {
    id: 'network', title: 'Network', description: 'Tools for proxying, traffic inspection, and connectivity testing.',
    items: [
      { key: 'enableProxy', label: 'Enable proxy', type: 'toggle', description: 'Route requests through the local proxy for testing.' },
      { key: 'enableMITM', label: 'Enable MITM', type: 'toggle', description: 'Intercept HTTPS traffic for debugging with a local certificate.' },
      { key: 'enablePAC', label: 'Enable PAC server', type: 'toggle', description: 'Serve a Proxy Auto-Config file to control routing rules.' },
      { key: 'testGenerateKeypair', label: 'Generate New Keypair', type: 'action', description: 'Generate a new certificate keypair for MITM testing.' },
    ],
  },
  {
    id: 'permission', title: 'Permissions', description: 'Manage system permissions and security certificates used by the app.',
    items: [
      { key: 'camera', label: 'Check Camera Permission', type: 'action', description: 'Tests if the application has access to the system camera and prompts the user to grant permission if blocked.' },
      { key: 'certificate', label: 'Check Certificate Authority (CA)', type: 'action', description: 'Verifies whether the required root certificate authority (CA) is installed and trusted on the system for secure HTTPS interception.' },
      { key: 'installChromeCA', label: 'Install CA for Chrome', type: 'action', description: 'Provides instructions to manually install the certificate in Chrome for MITM testing. Chrome requires explicit certificate trust configuration.' },
    ],
  },
  {
    id: 'diagnostics', title: 'Diagnostics', description: 'Collect logs and export diagnostics for support.',
    items: [{ key: 'openLogs', label: 'Open logs folder', type: 'action', description: 'Opens the directory where app logs are stored.' }],
  },
]

export function filterCategories(search: string): DevCategory[] {
  const t = search.trim().toLowerCase()
  return t ? categories.filter((c) => c.title.toLowerCase().includes(t)) : categories
}

/** "folder/file.gguf" shows as "file.gguf". */
export const modelLabel = (activeModel: string) => activeModel.split('/').pop() ?? ''
