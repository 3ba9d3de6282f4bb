// Focus sessions of the demo organisation, the people in them and the user's participations.
// Times are kept as milliseconds (`start`); routes/sessions.mjs derives the fields the pages read.
export const HOUR = 3_600_000
export const DAY = 24 * HOUR

/** Seeded people besides the demo user (7001). */
export const PEOPLE = {
  7002: { id: 7002, name: 'Ari Able', avatar: '' },
  7003: { id: 7003, name: 'Bo Baker', avatar: '' },
  7004: { id: 7004, name: 'Cleo Chen', avatar: '' },
  7005: { id: 7005, name: 'Dev Dara', avatar: '' },
}

export function seed(now, db) {
  const user = { id: db.productUser.user_id, name: db.productUser.name, avatar: '' }
  const people = { ...PEOPLE, [user.id]: user }
  // Whole ten minutes, so that clock texts read like the ones people choose.
  const at = (ms) => Math.round(ms / 600_000) * 600_000
  const day = (offset, hour, minute = 0) => {
    const d = new Date(now + offset * DAY)
    return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate(), hour, minute)
  }
  const session = (fields) => ({
    type: 'standard', status: 'waiting', duration: 60, is_public: 1, is_recurring: 0, recurrence: null,
    owner_id: user.id, booked_ids: [], external: false, created_at: now - 3 * DAY, ...fields,
  })
  const sessions = [
    session({ id: 1, name: 'Morning Focus', start: at(now + HOUR), duration: 50, booked_ids: [7002],
      is_recurring: 1, recurrence: { frequently: 'weekly', start: null, end: null, recurring_days: ['M', 'W', 'F'], recurring_month_option: 'exact', recurring_month_week_pos: 1, recurring_month_week_day: 1, fallback_option: 0 } }),
    session({ id: 2, name: 'Drop-in Deep Work', type: 'drop-in', status: 'ongoing', start: at(now - 10 * 60_000), owner_id: 7002, booked_ids: [user.id] }),
    // On yesterday's date at any hour of today: a day back from the last minutes before midnight, rounded, is today.
    session({ id: 3, name: 'Yesterday Sprint', status: 'ended', start: day(-1, 15), duration: 30, is_public: 0, booked_ids: [user.id] }),
    session({ id: 4, name: 'Team Standup Focus', status: 'ongoing', start: at(now - 30 * 60_000), duration: 90, owner_id: 7003, booked_ids: [7002, 7004] }),
    session({ id: 5, name: 'Afternoon Deep Work', type: 'drop-in', start: day(1, 14), duration: 90, owner_id: 7002, booked_ids: [7003, 7004] }),
    session({ id: 6, name: 'Design Review Block', start: day(1, 14, 20), duration: 40, owner_id: 7004, booked_ids: [7002] }),
    session({ id: 7, name: 'Writing Hour', start: day(1, 14, 40), owner_id: 7005, is_public: 0, booked_ids: [user.id] }),
    session({ id: 8, name: 'Quarterly Planning', start: day(2, 10), duration: 120, owner_id: 7003, external: true }),
    session({ id: 9, name: 'Reading Sprint', status: 'ended', start: at(now - 2 * DAY), duration: 40, owner_id: 7002, booked_ids: [user.id, 7003] }),
  ]
  // A finished participation's presence record: one value per 5 seconds, with a dip and a gap.
  const record = (minutes, base) =>
    Array.from({ length: minutes * 12 }, (_, i) => (i % 97 > 90 ? null : Math.max(0, Math.min(100, base + Math.round(25 * Math.sin(i / 23)) - (i % 53 < 6 ? 50 : 0)))))
  const participations = [
    { id: 902, session_id: 2, user_id: 7002, joined_at: sessions[1].start, duration: 60, phase: 'attack', is_finished: false, presence_score: 82 },
    { id: 903, session_id: 3, user_id: user.id, joined_at: sessions[2].start, duration: 30, phase: 'celebrate', is_finished: true, presence_score: 88, presence_data: record(30, 80) },
    { id: 904, session_id: 4, user_id: 7003, joined_at: sessions[3].start, duration: 90, phase: 'attack', is_finished: false, presence_score: 71 },
    { id: 905, session_id: 4, user_id: 7004, joined_at: sessions[3].start + 60_000, duration: 90, phase: 'plan', is_finished: false, presence_score: 40 },
    { id: 906, session_id: 9, user_id: user.id, joined_at: sessions[8].start, duration: 40, phase: 'celebrate', is_finished: true, presence_score: 64, presence_data: record(40, 60) },
    { id: 907, session_id: 9, user_id: 7003, joined_at: sessions[8].start, duration: 40, phase: 'celebrate', is_finished: true, presence_score: 91 },
  ]
  return { people, sessions, participations }
}
