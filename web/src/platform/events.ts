// The events that travel through the bridge: those the core sends, those the shell sends, and
// those the windows send one another. Each is named here once, with its payload; the rest of the
// front-end listens and sends only through these.
import { bridge } from './bridge'

export type Unlisten = () => void

/** One named event with its payload. */
export interface BridgeEvent<P> {
  /** Calls `handler` with every payload sent from now on (events are not kept); the answer stops it. */
  listen(handler: (payload: P) => void): Unlisten
  /** Sends to every window; only the window "main" may. */
  emit(payload: P): Promise<void>
  /** Sends to the window `label`; a window that does not exist drops it. */
  emitTo(label: string, payload: P): Promise<void>
}

function event<P>(name: string): BridgeEvent<P> {
  return {
    listen(handler) {
      const b = bridge()
      const id = b.listen(name, handler as (p: unknown) => void)
      let done = false
      return () => {
        if (done) return
        done = true
        b.unlisten(id)
      }
    },
    async emit(payload) {
      await bridge().emit(name, payload ?? null)
    },
    async emitTo(label, payload) {
      await bridge().emitTo(label, name, payload ?? null)
    },
  }
}

// ---- payloads ---------------------------------------------------------------------------------

export interface TimerTick {
  remaining: number
}

export interface PresenceScore {
  score: number
  present: boolean
}

export interface TrackDownloadProgress {
  trackId: number
  downloaded: number
  total: number | null
  /** Only with a known total. */
  percent?: number | null
}

export interface ModelDownloadProgress {
  modelId: number
  fileType: string
  downloaded: number
  total: number | null
  downloadedMB: string
  step: number
  totalSteps: number
  /** Only with a known total. */
  percent?: number
  /** Only with a known total. */
  totalMB?: string
}

export type DownloadEvent =
  | { event: 'Started'; contentLength: number | null }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' }

export interface WindowSize {
  width: number
  height: number
}

export type MusicControl =
  | { type: 'play'; id: number }
  | { type: 'stop' | 'pause' | 'resume' | 'next' | 'prev' }
  | { type: 'repeat'; value: 'off' | 'all' }

export interface MusicStatus {
  playingId: number | null
  repeat: 'off' | 'all'
  paused: boolean
}

export interface MusicProgress {
  currentTime: number
  duration: number
}

export interface PresenceFeed {
  presence: number
  /** Each 5-second slot's presence, null where nothing was recorded. */
  presenceData: (number | null)[]
  presenceIndex: number
}

// ---- sent by the core (a test compares these names with the core's own list) ------------------
// core-events:begin
export const timerTick = event<TimerTick>('timer-tick')
export const presenceScoreEvent = event<PresenceScore>('presence-score')
/** The detector's output line. */
export const presenceError = event<string>('presence-error')
export const showInviteReminder = event<null>('show-invite-reminder')
export const downloadProgress = event<TrackDownloadProgress>('download-progress')
export const modelDownloadProgress = event<ModelDownloadProgress>('model-download-progress')
/** The token itself is never sent. */
export const slackTokenUpdated = event<{ token: string }>('slack-token-updated')
export const proxyStatusChanged = event<boolean>('proxy_status_changed')
export const pacServerRunning = event<boolean>('pac_server_running')
export const mitmServerRunning = event<boolean>('mitm_server_running')
export const menuAbout = event<null>('menu-about')
export const menuLogout = event<null>('menu-logout')
export const menuMaximize = event<null>('menu-maximize')
export const menuClearCache = event<null>('menu-clear-cache')
export const menuCheckUpdates = event<null>('menu-check-updates')
// core-events:end

// ---- sent by the shell to the window concerned (a test compares these with the shell's list) ----
// shell-events:begin
/** The full address of each request the sign-in listener receives. */
export const oauthUrl = event<string>('oauth://url')
export const updaterDownload = event<DownloadEvent>('updater://download')
/** A click on an item of the tray menu that this window built. */
export const trayMenuClick = event<{ id: string }>('tray://menu')
/** The window's new size in physical pixels. */
export const windowResized = event<WindowSize>('window://resized')
// shell-events:end

// ---- sent between the windows ----------------------------------------------------------------

export const updateAvailable = event<{ version: string; isInSession: boolean }>('update-available')
export const aiModelChanged = event<{ model: string | null }>('ai-model-changed')
/** A task checked in the mini window: `data` is the task's id. */
export const taskCompleted = event<{ data: number; is_completed: boolean }>('task_completed')
export const presenceFeed = event<PresenceFeed>('presence-feed')
/** The participants as the main window holds them, copied plain. */
export const participantFeed = event<{ data: object[] }>('participant-feed')
/**
 * Sent by the mini window's Session tab to the window "main" once its content stands; the session
 * page answers with its current `presence-feed` and `participant-feed`, so a window opened anew
 * shows the main window's values without waiting for their next change.
 */
export const miniFeedRequest = event<Record<string, never>>('mini-feed-request')
export const musicControl = event<MusicControl>('music-control')
export const musicStatusRequest = event<Record<string, never>>('music-status-request')
export const musicStatus = event<MusicStatus>('music-status')
export const musicProgress = event<MusicProgress>('music-progress')
