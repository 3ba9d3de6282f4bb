/** A presence record: one value per 5-second slot, 0 to 100, or null where nothing was recorded. */
export type PresenceRecord = (number | null)[]
