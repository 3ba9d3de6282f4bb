// When to remind the user to invite colleagues: stored for the core, which schedules it.
import { scheduleInviteReminder, type ReminderType } from '@/platform/commands'
import { openStore } from '@/services/storage'

export type ReminderResult = { success: true; message: string } | { success: false; error: unknown }

export async function scheduleReminder(type: ReminderType, days?: number): Promise<ReminderResult> {
  try {
    return { success: true, message: await scheduleInviteReminder(type, days ?? null) }
  } catch (error) {
    console.error('Failed to schedule reminder:', error)
    return { success: false, error }
  }
}

/** Writes the answer; the days only when given. */
export async function saveReminderSettings(type: ReminderType, days?: number): Promise<void> {
  const store = await openStore()
  await store.set('invite_reminder_type', type)
  if (days !== undefined) await store.set('invite_reminder_days', days)
  await store.save()
}

export function useInviteReminder() {
  return { scheduleReminder, saveReminderSettings }
}
