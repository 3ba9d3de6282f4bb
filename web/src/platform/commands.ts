// One typed function per core command: the argument keys and the reply as the core answers them.
// A rejection is the core's error text (a plain string), unchanged.
import { invoke } from './index'

const call = <T>(name: string, args?: Record<string, unknown>) => invoke<T>(name, args)

export type ReminderType = 'remind' | 'no-remind' | 'no-action'
export type CertificateState = 'OK' | 'NOT_OK'
export interface Insight {
  category: string
  text: string
}
/** A music track as the product API lists it, marked by the core when its file is on disk. */
export interface Track {
  id: number
  title?: string
  author?: string | null
  duration?: string
  filename?: string
  downloaded: boolean
  [key: string]: unknown
}

/*
 * The wrappers, in the order of the core's command table. Each names its command once, as the
 * first argument of `call`; a test of the core reads those names from between the markers and
 * compares them with the program's table.
 */
// command-names:begin
// ---- session countdown, presence detector, notifications, camera ----------------
export const startTimer = (initialSeconds: number) => call<null>('start_timer', { initialSeconds })
export const stopTimer = () => call<null>('stop_timer')
export const getRemainingSeconds = (startDate: string, endDate: string) =>
  call<number>('get_remaining_seconds', { startDate, endDate })
export const getElapsedSeconds = (startDate: string, endDate: string) =>
  call<number>('get_elapsed_seconds', { startDate, endDate })
export const startPresenceDetector = (cameraIndex?: string) =>
  call<null>('start_presence_detector', cameraIndex === undefined ? {} : { cameraIndex })
export const stopPresenceDetector = () => call<string>('stop_presence_detector')
export const isPresenceDetectorRunning = () => call<boolean>('is_presence_detector_running')
export const sendNotification = (title: string, body: string) => call<null>('send_notification', { title, body })
/** Days are sent as null when none are given. */
export const scheduleInviteReminder = (reminderType: ReminderType, days?: number | null) =>
  call<string>('schedule_invite_reminder', { reminderType, days: days ?? null })
export const resetCameraPermission = (origin: string) => call<null>('reset_camera_permission', { origin })

// ---- account and online services ------------------------------------------------
export const authenticate = () => call<string>('authenticate')
export const exchangeCodeForToken = (code: string) => call<null>('exchange_code_for_token', { code })
export const whoAmI = () => call<Record<string, unknown>>('who_am_i')
/** Sets the Slack status for `duration` seconds; answers Slack's reply body. */
export const setPresence = (duration: number) => call<string>('set_presence', { duration })
export const openSlackOauth = (clientId: string, redirectUri: string, userScope: string) =>
  call<string>('open_slack_oauth', { clientId, redirectUri, userScope })
export const syncOrgUuid = () => call<null>('sync_org_uuid')
export const getHuddles = () => call<unknown>('get_huddles')
export const getTasks = (huddleId: number) => call<unknown>('get_tasks', { huddleId })
/** The product API's list as it came (the tracks under `data`), each track marked `downloaded`. */
export const getTracks = () => call<{ data?: Track[] } | Track[]>('get_tracks')
/** Answers the path of the stored file. */
export const downloadTrack = (trackId: number) => call<string>('download_track', { trackId })

// ---- website blocker --------------------------------------------------------------
export const generateNewKeypair = (domains: string[]) => call<unknown>('generate_new_keypair', { domains })
export const startPacServer = (port: number, mitmPort: number, blockedDomains: string[]) =>
  call<null>('start_pac_server', { port, mitmPort, blockedDomains })
export const stopPacServer = () => call<null>('stop_pac_server')
export const isPacServerRunning = () => call<boolean>('is_pac_server_running')
export const enableProxy = (port: number) => call<null>('enable_proxy', { port })
export const disableProxy = () => call<null>('disable_proxy')
export const checkProxyStatus = () => call<boolean>('check_proxy_status')
export const startMitm = (domains: string[]) => call<null>('start_mitm', { domains })
export const stopMitm = () => call<null>('stop_mitm')
export const isMitmServerRunning = () => call<boolean>('is_mitm_server_running')
export const checkCertificate = () => call<CertificateState>('check_certificate')
export const installCertificate = () => call<'OK'>('install_certificate')
export const uninstallCertificate = () => call<null>('uninstall_certificate')
export const getCertificatePath = () => call<string>('get_certificate_path')

// ---- local coach and speech ---------------------------------------------------------
export const aiGreetUser = (userName: string) => call<string>('ai_greet_user', { userName })
export const aiGenerateInsights = (userStats: unknown) => call<Insight[]>('ai_generate_insights', { userStats })
export const aiAsk = (prompt: string) => call<string>('ai_ask', { prompt })
export const aiEncourageStart = (userName: string, sessionCompleted?: number) =>
  call<string>('ai_encourage_start', { userName, sessionCompleted })
export const aiEncourageNextDay = (userName: string, sessionCompleted?: number) =>
  call<string>('ai_encourage_next_day', { userName, sessionCompleted })
/** Answers a path of the download. */
export const downloadModel = (modelId: number) => call<string>('download_model', { modelId })
export const cancelModelDownload = () => call<null>('cancel_model_download')
/** Answers the model folder names. */
export const getDownloadedModels = () => call<string[]>('get_downloaded_models')
export const deleteModel = (folderName: string) => call<null>('delete_model', { folderName })
export const testModel = () => call<string>('test_model')
/** Answers the path of the written audio file. */
export const runPiperToFile = (text: string) => call<string>('run_piper_to_file', { text })
// command-names:end

/**
 * A name the core's table does not hold: the developer page's daily-reminder test calls it, and the
 * shell refuses it with "Command test_notification not found".
 */
export const testNotification = (jobName: string) => call<null>('test_notification', { jobName })
