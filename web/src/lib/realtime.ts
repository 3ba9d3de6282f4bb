// The window's realtime connection (Pusher protocol), created at start and
// shared by every page of the window.
import Echo from 'laravel-echo'
import Pusher from 'pusher-js'
import { apiFetch } from './api'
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

/** Asks the product API to authorise one private channel for this connection. */
export function authorizeChannel(socketId: string, channelName: string): Promise<unknown> {
  return apiFetch(`${services().apiUrl}/broadcasting/auth`, {
    method: 'POST',
    body: { socket_id: socketId, channel_name: channelName },
  })
}

export function createRealtimeClient(): RealtimeClient {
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
          (error) => callback(error instanceof Error ? error : new Error(JSON.stringify(error)), null),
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

let client: RealtimeClient | undefined

export function setRealtimeClient(c: RealtimeClient | undefined): void {
  client = c
}

export function realtimeClient(): RealtimeClient {
  if (!client) client = createRealtimeClient()
  return client
}
