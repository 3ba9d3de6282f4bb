// Typed access to the desktop shell: core commands, the shared settings store, windows, tray,
// updates, the sign-in listener and logging. Events are in ./events.
import { bridge, type ServiceSettings, type VelmoraBridge } from './bridge'
import { updaterDownload, type DownloadEvent } from './events'
import type { StoreKey, StoreValues } from './storeKeys'

export type { ServiceSettings } from './bridge'
export type { DownloadEvent, Unlisten } from './events'
export type { StoreKey, StoredWebsite, StoreValues } from './storeKeys'

/**
 * What a failure says, as one text; every rejection the pages show or log goes through here. The
 * shell's rejections are texts already; an error gives its message, an event its type, a refusal
 * of the product API its `message`, anything else its JSON. `forLog` keeps all of it for the log:
 * an error's stack too, and every field of a refusal rather than its `message` alone.
 */
export function errorText(e: unknown, { forLog = false }: { forLog?: boolean } = {}): string {
  if (typeof e === 'string') return e
  if (typeof Event !== 'undefined' && e instanceof Event) return `Event type: ${e.type}`
  if (e instanceof Error) return forLog ? `${e.message} ${e.stack ?? ''}`.trim() : e.message
  if (!forLog && e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string')
    return (e as { message: string }).message
  try {
    return JSON.stringify(e) ?? String(e)
  } catch {
    return String(e)
  }
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return bridge().invoke(cmd, args ?? {}) as Promise<T>
  } catch (e) {
    return Promise.reject(errorText(e))
  }
}

export function windowLabel(): string {
  return bridge().label
}

export function platformName(): string {
  try {
    return bridge().platform ?? 'linux'
  } catch {
    return 'linux'
  }
}

export function serviceSettings(): ServiceSettings {
  try {
    return bridge().services ?? {}
  } catch {
    return {}
  }
}

/*
 * The shell's facility commands ("plugin:<facility>|<command>") that the pages call, each named
 * once below. A test reads the names from between the markers and compares them with the shell's
 * facilities, the per-window grants and docs/bridge.md.
 */
// facility-names:begin
// ---- settings store ----------------------------------------------------------

export const STORE_FILE = 'store.json'

export interface StoreHandle {
  get<K extends StoreKey>(key: K): Promise<StoreValues[K] | undefined>
  /** The values of several keys in one round trip; a key the store does not hold is left out. */
  getMany<K extends StoreKey>(keys: readonly K[]): Promise<Partial<Pick<StoreValues, K>>>
  /** Whether the key is held at all; a stored null counts as held. */
  has(key: StoreKey): Promise<boolean>
  set<K extends StoreKey>(key: K, value: StoreValues[K]): Promise<void>
  delete(key: StoreKey): Promise<boolean>
  clear(): Promise<void>
  save(): Promise<void>
}

interface StoreEntry {
  exists: boolean
  value: unknown
}

// Every handle of a window is the one shared store, so the shell is asked to load it once (and
// again only after a refusal): each later handle costs no round trip, which at start, when the
// shell is busiest, holds every step of the window's start-up back.
let loaded: { by: VelmoraBridge; done: Promise<unknown> } | undefined

function storeLoaded(): Promise<unknown> {
  let by: VelmoraBridge
  try {
    by = bridge()
  } catch (e) {
    return Promise.reject(errorText(e))
  }
  if (loaded?.by === by) return loaded.done
  const done = invoke('plugin:store|load', { path: STORE_FILE })
  loaded = { by, done }
  done.catch(() => {
    if (loaded?.done === done) loaded = undefined
  })
  return done
}

/**
 * Opens the shared store. Every handle sees the same values; with `autoSave`
 * each write is followed by a save. The pages take their handles from
 * services/storage.ts, which says which to take.
 */
export async function loadStore(options: { autoSave: boolean }): Promise<StoreHandle> {
  const path = STORE_FILE
  await storeLoaded()
  const save = () => invoke<null>('plugin:store|save', { path }).then(() => undefined)
  const afterWrite = async () => {
    if (options.autoSave) await save()
  }
  const entry = (key: StoreKey) => invoke<StoreEntry>('plugin:store|get', { path, key })
  return {
    async get<K extends StoreKey>(key: K) {
      const found = await entry(key)
      return found.exists ? (found.value as StoreValues[K]) : undefined
    },
    async getMany<K extends StoreKey>(keys: readonly K[]) {
      const wanted = new Set<string>(keys)
      const all = await invoke<[string, unknown][]>('plugin:store|entries', { path })
      return Object.fromEntries(all.filter(([key]) => wanted.has(key))) as Partial<Pick<StoreValues, K>>
    },
    async has(key: StoreKey) {
      return (await entry(key)).exists
    },
    async set<K extends StoreKey>(key: K, value: StoreValues[K]) {
      await invoke('plugin:store|set', { path, key, value })
      await afterWrite()
    },
    async delete(key: StoreKey) {
      const had = await invoke<boolean>('plugin:store|delete', { path, key })
      await afterWrite()
      return had
    },
    async clear() {
      await invoke('plugin:store|clear', { path })
      await afterWrite()
    },
    save,
  }
}

// ---- windows -----------------------------------------------------------------

export interface WindowOptions {
  label: string
  url: string
  title: string
  width: number
  height: number
  x?: number
  y?: number
  center?: boolean
  resizable: boolean
  maximizable: boolean
  decorations: boolean
  visible: boolean
  alwaysOnTop: boolean
  transparent: boolean
  shadow: boolean
}

export interface Monitor {
  name: string
  width: number
  height: number
  scaleFactor: number
}

export const windows = {
  show: (label: string) => invoke<null>('plugin:window|show', { label }),
  hide: (label: string) => invoke<null>('plugin:window|hide', { label }),
  close: (label: string) => invoke<null>('plugin:window|close', { label }),
  all: () => invoke<string[]>('plugin:window|get_all_windows'),
  minimize: (label: string) => invoke<null>('plugin:window|minimize', { label }),
  maximize: (label: string) => invoke<null>('plugin:window|maximize', { label }),
  unmaximize: (label: string) => invoke<null>('plugin:window|unmaximize', { label }),
  isMaximized: (label: string) => invoke<boolean>('plugin:window|is_maximized', { label }),
  setSize: (label: string, width: number, height: number) =>
    invoke<null>('plugin:window|set_size', { label, width, height }),
  innerSize: (label: string) => invoke<{ width: number; height: number }>('plugin:window|inner_size', { label }),
  startDragging: (label: string) => invoke<null>('plugin:window|start_dragging', { label }),
  primaryMonitor: () => invoke<Monitor | null>('plugin:window|primary_monitor'),
  create: (options: WindowOptions) =>
    invoke<null>('plugin:webview|create_webview_window', options as unknown as Record<string, unknown>),
  setZoom: (label: string, value: number) => invoke<null>('plugin:webview|set_webview_zoom', { label, value }),
  clearBrowsingData: (label: string) => invoke<null>('plugin:webview|clear_all_browsing_data', { label }),
}

// ---- application, process, opener, logging ------------------------------------

export const app = {
  version: () => invoke<string>('plugin:app|version'),
  name: () => invoke<string>('plugin:app|name'),
  exit: (code: number) => invoke<null>('plugin:process|exit', { code }),
  restart: () => invoke<null>('plugin:process|restart'),
  openUrl: (url: string) => invoke<null>('plugin:opener|open_url', { url }),
}

export type LogLevel = 'info' | 'warn' | 'error'

export function writeLog(level: LogLevel, message: string, location: string): Promise<void> {
  return invoke('plugin:log|log', { level, message, location }).then(
    () => undefined,
    () => undefined, // a lost log record must never break the caller
  )
}

// ---- autostart at sign-in ------------------------------------------------------------

export const autostart = {
  isEnabled: () => invoke<boolean>('plugin:autostart|is_enabled'),
  enable: () => invoke<null>('plugin:autostart|enable'),
  disable: () => invoke<null>('plugin:autostart|disable'),
}

// ---- folders and files ----------------------------------------------------------

export type Directory = 'resource' | 'appData' | 'appLocalData' | 'appLog'

export const paths = {
  resolveDirectory: (directory: Directory) => invoke<string>('plugin:path|resolve_directory', { directory }),
}

/** The address at which a page reads a file of the program's folders (the asset scheme). */
export function assetUrl(path: string): string {
  return `asset://localhost${path.split('/').map(encodeURIComponent).join('/')}`
}

/**
 * An address an audio element can play a file of the program's folders from. The web view's media
 * player cannot read the asset scheme itself, so the file is read through it and handed over as a
 * blob (release it with `URL.revokeObjectURL`); a file that cannot be read keeps its asset address
 * and fails to play as any missing file would.
 */
export async function mediaUrl(path: string): Promise<string> {
  const url = assetUrl(path)
  try {
    const reply = await fetch(url)
    return reply.ok ? URL.createObjectURL(await reply.blob()) : url
  } catch {
    return url
  }
}

// ---- tray ---------------------------------------------------------------------

export type TrayMenuItem = { id: string; text: string } | { id: string; separator: true }

export const tray = {
  exists: (id: string) => invoke<boolean>('plugin:tray|get_by_id', { id }),
  create: (id: string, tooltip: string, menu: TrayMenuItem[]) => invoke<null>('plugin:tray|new', { id, tooltip, menu }),
}

// ---- sign-in loopback listener -------------------------------------------------

export const oauth = {
  start: (ports: number[], response: string) => invoke<number>('plugin:oauth|start', { ports, response }),
  cancel: (port: number) => invoke<null>('plugin:oauth|cancel', { port }),
}

// ---- updates --------------------------------------------------------------------

export interface UpdateInfo {
  version: string
  currentVersion?: string
  date?: string
  body?: string
}

export const updater = {
  check: () => invoke<UpdateInfo | null>('plugin:updater|check'),
  async downloadAndInstall(onEvent: (e: DownloadEvent) => void): Promise<void> {
    const stop = updaterDownload.listen(onEvent)
    try {
      await invoke('plugin:updater|download_and_install')
    } finally {
      stop()
    }
  },
}
// facility-names:end
