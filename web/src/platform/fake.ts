// An in-memory stand-in for the desktop shell, for unit and browser tests.
// It answers the facility commands of docs/bridge.md and lets a test script
// the core's commands, send events and inspect every call.
import type { VelmoraBridge, ServiceSettings } from './bridge'

export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>

export interface FakeOptions {
  label?: string
  /** The system the shell names; "linux" unless told. */
  platform?: string
  services?: ServiceSettings
  store?: Record<string, unknown>
  /** Overrides or additions, by command name; a handler may throw a text to reject. */
  handlers?: Record<string, Handler>
  /** Answer of plugin:updater|check: an update, null, "fail" or "hang". */
  update?: { version: string } | null | 'fail' | 'hang'
  windows?: string[]
}

export interface Call {
  cmd: string
  args: Record<string, unknown>
}

export interface FakeShell {
  bridge: VelmoraBridge
  calls: Call[]
  store: Map<string, unknown>
  saved: Record<string, unknown>
  emitted: { target: string; event: string; payload: unknown }[]
  windows: Set<string>
  handlers: Record<string, Handler>
  fire(event: string, payload?: unknown): void
  callsOf(cmd: string): Call[]
  listenerCount(event: string): number
}

const clone = <T>(v: T): T => (v === undefined ? v : JSON.parse(JSON.stringify(v)))

export function createFakeShell(options: FakeOptions = {}): FakeShell {
  const label = options.label ?? 'main'
  const store = new Map<string, unknown>(Object.entries(clone(options.store ?? {})))
  const listeners = new Map<number, { event: string; handler: (p: unknown) => void }>()
  let nextId = 1
  const shell: FakeShell = {
    bridge: undefined as unknown as VelmoraBridge,
    calls: [],
    store,
    saved: {},
    emitted: [],
    windows: new Set(options.windows ?? ['updater', 'main']),
    handlers: {},
    fire(event, payload = null) {
      for (const l of [...listeners.values()]) if (l.event === event) l.handler(clone(payload))
    },
    callsOf(cmd) {
      return shell.calls.filter((c) => c.cmd === cmd)
    },
    listenerCount(event) {
      return [...listeners.values()].filter((l) => l.event === event).length
    },
  }
  const never = () => new Promise<never>(() => {})
  const defaults: Record<string, Handler> = {
    'plugin:store|load': () => null,
    'plugin:store|get': ({ key }) => ({ exists: store.has(key as string), value: clone(store.get(key as string)) ?? null }),
    'plugin:store|entries': () => clone([...store.entries()]),
    'plugin:store|set': ({ key, value }) => (store.set(key as string, clone(value)), null),
    'plugin:store|delete': ({ key }) => store.delete(key as string),
    'plugin:store|clear': () => (store.clear(), null),
    'plugin:store|save': () => {
      shell.saved = Object.fromEntries(clone([...store.entries()]))
      return null
    },
    'plugin:window|show': ({ label: l }) => (shell.windows.add(l as string), null),
    'plugin:window|hide': () => null,
    'plugin:window|close': ({ label: l }) => (shell.windows.delete(l as string), null),
    'plugin:window|get_all_windows': () => [...shell.windows],
    'plugin:window|is_maximized': () => false,
    'plugin:window|primary_monitor': () => ({ name: 'fake', width: 1920, height: 1080, scaleFactor: 1 }),
    'plugin:webview|create_webview_window': ({ label: l }) => {
      if (shell.windows.has(l as string)) throw `a window labelled ${l} already exists`
      shell.windows.add(l as string)
      return null
    },
    'plugin:path|resolve_directory': ({ directory }) => `/opt/velmora/${directory}`,
    'plugin:app|version': () => '1.3.8',
    'plugin:app|name': () => 'Velmora',
    'plugin:tray|get_by_id': () => shell.callsOf('plugin:tray|new').length > 0,
    'plugin:oauth|start': ({ ports }) => (ports as number[])[0],
    'plugin:updater|check': () => {
      const u = options.update
      if (u === 'fail') throw 'error sending request for url'
      if (u === 'hang') return never()
      return u ?? null
    },
    'plugin:updater|download_and_install': async () => {
      shell.fire('updater://download', { event: 'Started', contentLength: 1000 })
      shell.fire('updater://download', { event: 'Progress', chunkLength: 400 })
      shell.fire('updater://download', { event: 'Progress', chunkLength: 600 })
      shell.fire('updater://download', { event: 'Finished' })
      return null
    },
    check_certificate: () => 'OK',
    install_certificate: () => 'OK',
    stop_pac_server: () => null,
    stop_mitm: () => null,
    disable_proxy: () => null,
  }
  Object.assign(shell.handlers, defaults, options.handlers ?? {})

  shell.bridge = {
    label,
    platform: options.platform ?? 'linux',
    services: options.services,
    async invoke(cmd, args = {}) {
      shell.calls.push({ cmd, args: clone(args) })
      const h = shell.handlers[cmd]
      if (!h) {
        // Facility commands nobody scripted answer null; unknown core names are refused.
        if (cmd.startsWith('plugin:')) return null
        throw `Command ${cmd} not found`
      }
      return clone(await h(args))
    },
    listen(event, handler) {
      const id = nextId++
      listeners.set(id, { event, handler })
      return id
    },
    unlisten(id) {
      listeners.delete(id)
    },
    async emit(event, payload) {
      if (label !== 'main') throw 'Command plugin:event|emit not allowed by ACL'
      shell.emitted.push({ target: '*', event, payload: clone(payload) })
      shell.fire(event, payload)
    },
    async emitTo(target, event, payload) {
      shell.emitted.push({ target, event, payload: clone(payload) })
      if (target === label) shell.fire(event, payload)
    },
  }
  return shell
}
