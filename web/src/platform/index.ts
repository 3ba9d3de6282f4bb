// Typed access to the desktop shell: core commands, events, the shared settings
// store, windows, tray, updates, the sign-in listener and logging.
import { bridge, type ServiceSettings } from './bridge'

export type { ServiceSettings } from './bridge'
export type Unlisten = () => void

/** Rejections from the shell are plain texts; this turns anything into one. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e
  if (e instanceof Error) return e.message
  if (e && typeof e === 'object' && 'message' in e && typeof (e as { message: unknown }).message === 'string')
    return (e as { message: string }).message
  try {
    return JSON.stringify(e)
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

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten {
  const b = bridge()
  const id = b.listen(event, handler as (p: unknown) => void)
  let done = false
  return () => {
    if (done) return
    done = true
    b.unlisten(id)
  }
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await bridge().emit(event, payload ?? null)
}

export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  await bridge().emitTo(label, event, payload ?? null)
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

// ---- settings store ----------------------------------------------------------

export const STORE_FILE = 'store.json'

export interface StoreHandle {
  get<T = unknown>(key: string): Promise<T | undefined>
  /** Whether the key is held at all; a stored null counts as held. */
  has(key: string): Promise<boolean>
  set(key: string, value: unknown): Promise<void>
  delete(key: string): Promise<boolean>
  clear(): Promise<void>
  save(): Promise<void>
}

interface StoreEntry {
  exists: boolean
  value: unknown
}

/**
 * Opens the shared store. Every handle sees the same values; with `autoSave`
 * each write is followed by a save.
 */
export async function loadStore(options: { autoSave: boolean }): Promise<StoreHandle> {
  const path = STORE_FILE
  await invoke('plugin:store|load', { path })
  const save = () => invoke<null>('plugin:store|save', { path }).then(() => undefined)
  const afterWrite = async () => {
    if (options.autoSave) await save()
  }
  return {
    async get<T>(key: string) {
      const entry = await invoke<StoreEntry>('plugin:store|get', { path, key })
      return entry.exists ? (entry.value as T) : undefined
    },
    async has(key: string) {
      return (await invoke<StoreEntry>('plugin:store|get', { path, key })).exists
    },
    async set(key: string, value: unknown) {
      await invoke('plugin:store|set', { path, key, value })
      await afterWrite()
    },
    async delete(key: string) {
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

// ---- folders and files ----------------------------------------------------------

export type Directory = 'resource' | 'appData' | 'appLocalData' | 'appLog'

export const paths = {
  resolveDirectory: (directory: Directory) => invoke<string>('plugin:path|resolve_directory', { directory }),
}

/** The address at which a page reads a file of the program's folders (the asset scheme). */
export function assetUrl(path: string): string {
  return `asset://localhost${path.split('/').map(encodeURIComponent).join('/')}`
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

export type DownloadEvent =
  | { event: 'Started'; contentLength: number | null }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' }

export const updater = {
  check: () => invoke<UpdateInfo | null>('plugin:updater|check'),
  async downloadAndInstall(onEvent: (e: DownloadEvent) => void): Promise<void> {
    const stop = listen<DownloadEvent>('updater://download', onEvent)
    try {
      await invoke('plugin:updater|download_and_install')
    } finally {
      stop()
    }
  },
}
