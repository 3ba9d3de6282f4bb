// The one way into the shared settings store (store.json), with its first-start defaults. Every
// handle sees the same values; they differ only in when a write reaches the file. The core saves
// the store by itself too, 500 ms after the last change, so a write is never lost for want of a
// save; a save only makes it reach the file sooner:
// - `getStore()`, the window's own handle: opened once and auto-saving, so that each write is in
//   the file before it settles. For a single write that must be kept at once (a choice, a list,
//   the presence record), and for reads. A `save()` after its writes saves twice.
// - `openStore()`, a handle of the caller's own: writes reach the file at its `save()`. For
//   several writes kept together with one save at the end (sign-in, sign-out, a settings form).
import { loadStore, type StoreHandle, type StoreKey, type StoredWebsite, type StoreValues } from '@/platform'
import { logInfo } from './log'

export type Website = StoredWebsite

export interface AppStore extends StoreHandle {
  websitesByCategory(categories: string[]): Promise<Website[]>
  getBlocklist(): Promise<{ urls: string[] } | undefined>
  getSlackToken(): Promise<string | null | undefined>
  saveWebsites(websites: Website[]): Promise<void>
}

let handle: Promise<AppStore> | undefined

/** The window's auto-saving handle (see above). */
export function getStore(): Promise<AppStore> {
  handle ??= loadStore({ autoSave: true }).then((h) => ({
    ...h,
    async websitesByCategory(categories: string[]) {
      const websites = await h.get('websites')
      if (!Array.isArray(websites)) throw new Error('no website list stored')
      return websites.filter((w) => categories.includes(w.category))
    },
    getBlocklist: () => h.get('blocklist'),
    getSlackToken: () => h.get('slack_access_token'),
    // The handle saves after each write: the list is in the file once `set` has settled.
    saveWebsites: (websites: Website[]) => h.set('websites', websites),
  }))
  handle.catch(() => (handle = undefined))
  return handle
}

/** A handle of the caller's own whose writes reach the file at its `save()` (see above). */
export function openStore(): Promise<StoreHandle> {
  return loadStore({ autoSave: false })
}

/** Forgets the handle, for tests that swap the shell. */
export function resetStoreHandle(): void {
  handle = undefined
}

/** A key with a value of its own kind. */
type StoreEntry = { [K in StoreKey]: [K, StoreValues[K]] }[StoreKey]

export function storageDefaults(): StoreEntry[] {
  return [
    ['presences', []],
    ['fresh', true],
    ['blocklist', { urls: [] }],
    ['user', {}],
    ['corvanti_access_token', ''],
    ['default-camera-device', ''],
    ['blocker_presets', 'preset'],
    ['blocker_presets_selected', ['social', 'communication', 'news', 'gaming', 'finance', 'commerce']],
    [
      'quick_start',
      {
        enable: true,
        name: 'Quick Start Session',
        type: 'drop-in',
        is_public: 1,
        duration: 60,
        collaborator: [],
        website_blocker_enabled: false,
        snooze_enabled: false,
      },
    ],
    ['plavex_enabled', false],
  ]
}

/** Writes each default whose key is not held at all; answers the value of `fresh` afterwards. */
export async function initStorage(): Promise<boolean> {
  // The shell takes requests in the order they are sent: the log line, the reads and then the
  // writes in the order of the defaults go out without waiting for one another, and the save
  // comes after the last write.
  void logInfo('Storage Initialize Completed')
  const store = await openStore()
  const defaults = storageDefaults()
  const [held, stored] = await Promise.all([
    Promise.all(defaults.map(([key]) => store.has(key))),
    store.get('fresh'),
  ])
  const fresh = held[defaults.findIndex(([key]) => key === 'fresh')] ? (stored as boolean) : true
  await Promise.all(defaults.filter((_, i) => !held[i]).map(([key, value]) => store.set(key, value)))
  await store.save()
  return fresh
}
