// The account page's choices: the time zones offered.

export const TIMEZONES: { label: string; value: string }[] = [
  { label: 'GMT-12:00 - Baker Island', value: 'Etc/GMT+12' },
  { label: 'GMT-11:00 - Pago Pago', value: 'Pacific/Pago_Pago' },
  { label: 'GMT-10:00 - Honolulu', value: 'Pacific/Honolulu' },
  { label: 'GMT-09:00 - Anchorage', value: 'America/Anchorage' },
  { label: 'GMT-08:00 - Los Angeles', value: 'America/Los_Angeles' },
  { label: 'GMT-07:00 - Denver', value: 'America/Denver' },
  { label: 'GMT-06:00 - Mexico City', value: 'America/Mexico_City' },
  { label: 'GMT-05:00 - New York', value: 'America/New_York' },
  { label: 'GMT-04:00 - Santiago', value: 'America/Santiago' },
  { label: 'GMT-03:00 - Buenos Aires', value: 'America/Argentina/Buenos_Aires' },
  { label: 'GMT-02:00 - South Georgia', value: 'Atlantic/South_Georgia' },
  { label: 'GMT-01:00 - Azores', value: 'Atlantic/Azores' },
  { label: 'GMT+00:00 - London', value: 'Europe/London' },
  { label: 'GMT+01:00 - Berlin', value: 'Europe/Berlin' },
  { label: 'GMT+02:00 - Athens', value: 'Europe/Athens' },
  { label: 'GMT+03:00 - Moscow', value: 'Europe/Moscow' },
  { label: 'GMT+04:00 - Dubai', value: 'Asia/Dubai' },
  { label: 'GMT+05:00 - Karachi', value: 'Asia/Karachi' },
  { label: 'GMT+06:00 - Almaty', value: 'Asia/Almaty' },
  { label: 'GMT+07:00 - Bangkok', value: 'Asia/Bangkok' },
  { label: 'GMT+08:00 - Manila', value: 'Asia/Manila' },
  { label: 'GMT+09:00 - Tokyo', value: 'Asia/Tokyo' },
  { label: 'GMT+10:00 - Sydney', value: 'Australia/Sydney' },
  { label: 'GMT+11:00 - Solomon Islands', value: 'Pacific/Guadalcanal' },
  { label: 'GMT+12:00 - Auckland', value: 'Pacific/Auckland' },
  { label: 'GMT+13:00 - Nukuʻalofa', value: 'Pacific/Tongatapu' },
  { label: 'GMT+14:00 - Kiritimati', value: 'Pacific/Kiritimati' },
]

/** The zone the list starts at before the user's own is known. */
export const DEFAULT_TIMEZONE = 'Asia/Manila'

export const NOTIFICATION_KINDS = ['user_session_invite', 'system_update', 'user_session_start', 'user_notification'] as const
export type NotificationKind = (typeof NOTIFICATION_KINDS)[number]

/** The row a notification takes by its category; other categories take an empty row. */
export const notificationKind = (category: unknown): NotificationKind | null =>
  NOTIFICATION_KINDS.includes(category as NotificationKind) ? (category as NotificationKind) : null

/** A notification's time in the user's own format; a text that is not a time is shown as it came. */
export function formatWhen(text: string | undefined): string {
  if (!text) return ''
  const t = Date.parse(text)
  return Number.isFinite(t) ? new Date(t).toLocaleString() : text
}
