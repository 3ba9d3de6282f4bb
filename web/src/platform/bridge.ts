// The object the desktop shell injects at document start (see docs/bridge.md).
// Only this folder reads it; pages use the typed wrappers of ./index.ts.

export interface ServiceSettings {
  apiUrl?: string
  plavexApi?: string
  oauthUrl?: string
  oauthClientId?: string
  redirectUrl?: string
  pusherKey?: string
  pusherCluster?: string
  pusherHost?: string
  pusherPort?: number
  pusherTLS?: boolean
  websiteUrl?: string
  slackClientId?: string
  calendarUrl?: string
}

export interface VelmoraBridge {
  readonly label: string
  readonly platform?: string
  readonly services?: ServiceSettings
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
  listen(event: string, handler: (payload: unknown) => void): number
  unlisten(id: number): void
  emit(event: string, payload?: unknown): Promise<void> | void
  emitTo(label: string, event: string, payload?: unknown): Promise<void> | void
}

declare global {
  interface Window {
    __velmora?: VelmoraBridge
  }
}

let override: VelmoraBridge | undefined

/** Lets tests run the front-end against a fake shell. */
export function setBridge(bridge: VelmoraBridge | undefined): void {
  override = bridge
}

export function bridge(): VelmoraBridge {
  const b = override ?? window.__velmora
  if (!b) throw new Error('desktop bridge unavailable')
  return b
}
