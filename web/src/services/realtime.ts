// The window's realtime connection (Pusher protocol), shared by every page of
// the window. Its packages are the largest part of the front-end, so they load
// on their own once the first page is on screen; calls made before then wait
// for the connection and run on it in the order they were made.
import { apiFetch } from './api'
import { errorText } from '@/platform'
import { services } from './config'

type Handler = (payload: any) => void

export interface RealtimeClient {
  /** Subscribes a private channel (named without "private-") and listens to one event (named with a leading "."). */
  listen(channel: string, event: string, handler: Handler): void
  stopListening(channel: string, event: string): void
  leave(channel: string): void
  disconnect(): void
  socketId(): string | undefined
}

/** A client whose real connection is created later; `start` creates it (once). */
export interface DeferredClient extends RealtimeClient {
  start(): Promise<void>
}

/** Asks the product API to authorise one private channel for this connection. */
export function authorizeChannel(socketId: string, channelName: string): Promise<unknown> {
  return apiFetch(`${services().apiUrl}/broadcasting/auth`, {
    method: 'POST',
    body: { socket_id: socketId, channel_name: channelName },
  })
}

export async function createRealtimeClient(): Promise<RealtimeClient> {
  const [{ default: Echo }, { default: Pusher }] = await Promise.all([import('laravel-echo'), import('pusher-js')])
  const s = services()
  const echo = new Echo({
    broadcaster: 'pusher',
    Pusher,
    key: s.pusherKey,
    cluster: s.pusherCluster,
    forceTLS: s.pusherTLS,
    wsHost: s.pusherHost,
    wsPort: s.pusherPort,
    wssPort: s.pusherPort,
    enabledTransports: ['ws', 'wss'],
    withoutInterceptors: true,
    channelAuthorization: {
      customHandler: (params: { socketId: string; channelName: string }, callback: (e: any, data: any) => void) => {
        authorizeChannel(params.socketId, params.channelName).then(
          (data) => callback(null, data),
          (error) => callback(error instanceof Error ? error : new Error(errorText(error, { forLog: true })), null),
        )
      },
    },
  } as any)
  Pusher.logToConsole = true
  return {
    listen: (channel, event, handler) => void echo.private(channel).listen(event, handler),
    stopListening: (channel, event) => void echo.private(channel).stopListening(event),
    leave: (channel) => echo.leave(channel),
    disconnect: () => echo.disconnect(),
    socketId: () => echo.socketId(),
  }
}

/**
 * Stands in for the client that `create` makes. Calls made before it exists are kept and run on
 * it in order as soon as it does; a call before `start` starts it. A creation that fails (its
 * packages could not load) is logged, and the next call or `start` tries again.
 */
export function deferredClient(create: () => Promise<RealtimeClient>): DeferredClient {
  let real: RealtimeClient | undefined
  let creating: Promise<void> | undefined
  const waiting: ((c: RealtimeClient) => void)[] = []
  const start = () =>
    (creating ??= create().then(
      (c) => {
        real = c
        for (const call of waiting.splice(0)) {
          try {
            call(c)
          } catch (e) {
            console.error('[realtime]', e)
          }
        }
      },
      (e) => {
        creating = undefined
        console.error('[realtime] the client could not be created:', e)
      },
    ))
  const use = (call: (c: RealtimeClient) => void) => {
    if (real) return call(real)
    waiting.push(call)
    void start()
  }
  return {
    start,
    listen: (channel, event, handler) => use((c) => c.listen(channel, event, handler)),
    stopListening: (channel, event) => use((c) => c.stopListening(channel, event)),
    leave: (channel) => use((c) => c.leave(channel)),
    disconnect: () => use((c) => c.disconnect()),
    socketId: () => real?.socketId(),
  }
}

let client: (RealtimeClient & Partial<Pick<DeferredClient, 'start'>>) | undefined

export function setRealtimeClient(c: RealtimeClient | undefined): void {
  client = c
}

export function realtimeClient(): RealtimeClient {
  client ??= deferredClient(createRealtimeClient)
  return client
}

/** Creates the window's client and connects it. */
export function connectRealtime(): void {
  realtimeClient()
  void client?.start?.()
}
